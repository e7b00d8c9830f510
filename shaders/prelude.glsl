// Shared by both fragment programs; the build puts it, after the slot names of the
// uniform arrays, between the "#version" line and the rest of each program.

const vec3 LUMA = vec3( 0.2126, 0.7152, 0.0722 );

// NaN and infinity tested on the bits, so fast-math compilers keep the test.
bvec3 nonFinite3( vec3 v )
{
    return equal( floatBitsToUint( v ) & uvec3( 0x7f800000u ), uvec3( 0x7f800000u ) );
}
