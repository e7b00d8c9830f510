#version 410 core
// Placeholder until the per-pixel program lands.
uniform sampler2D InputTexture;
uniform sampler2D LutTexture;
uniform vec4 U[ 10 ];
in vec2 vUV;
out vec4 fragColor;
void main()
{
    fragColor = texelFetch( InputTexture, ivec2( vUV * U[ 8 ].xy ), 0 ) + U[ 0 ] * 0.0
              + texelFetch( LutTexture, ivec2( 0 ), 0 ) * 0.0;
}
