#version 410 core
// Full-screen triangle; vUV is 0..1 across the host viewport.
layout( location = 0 ) in vec2 vPos;
out vec2 vUV;
void main()
{
    vUV         = vPos * 0.5 + 0.5;
    gl_Position = vec4( vPos, 0.0, 1.0 );
}
