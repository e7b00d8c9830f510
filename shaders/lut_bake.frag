#version 410 core
// Placeholder until the bake program lands.
uniform vec4 B[ 28 ];
out vec4 fragColor;
void main()
{
    fragColor = vec4( B[ 0 ].xyz, 1.0 );
}
