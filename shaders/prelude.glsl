// Shared by both fragment programs; the build puts it, after the slot names of the
// uniform arrays, between the "#version" line and the rest of each program.

// NaN and infinity tested on the bits, so fast-math compilers keep the test.
bvec3 nonFinite3( vec3 v )
{
    return equal( floatBitsToUint( v ) & uvec3( 0x7f800000u ), uvec3( 0x7f800000u ) );
}

// smoothstep between the two edges of a ..._RAMP constant.
float ramp( vec2 edges, float x )
{
    return smoothstep( edges.x, edges.y, x );
}
