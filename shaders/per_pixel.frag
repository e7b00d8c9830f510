#version 410 core
// Per-pixel pass: exact read, detail, tetrahedral lookup in the LUT atlas, the
// per-channel trims and the monitoring views. Input and output are premultiplied.
// The slots of U are named in color/uniform_layout.def and filled by ComputeUniforms;
// lutLatticeSize, contentExtent, texelSize and frameSize by the frame renderer.
// The build makes one program per entry of effect/pixel_variants.def by defining
// PIXEL_PASSTHROUGH, PIXEL_DETAIL, PIXEL_DETAIL_FILTERED, PIXEL_LUT, PIXEL_FINISH and
// PIXEL_MONITOR to 1 for the stages it keeps and 0 for the others; the full program
// keeps them all.

uniform sampler2D InputTexture;
uniform sampler2D LutTexture;
uniform vec4 U[ PIXEL_UNIFORM_VEC4_COUNT ];
in vec2 vUV;
out vec4 fragColor;

// NaN and infinity tested on the bits, so fast-math compilers keep the test.
bvec4 nonFinite( vec4 v )
{
    return equal( floatBitsToUint( v ) & uvec4( 0x7f800000u ), uvec4( 0x7f800000u ) );
}

vec4 sanitize( vec4 v )
{
    return mix( v, vec4( 0.0 ), nonFinite( v ) );
}

vec3 unpremul( vec4 p )
{
    return p.a > 0.0 ? clamp( p.rgb / p.a, 0.0, 1.0 ) : vec3( 0.0 );
}

// Straight colour of a detail neighbour; a nearly transparent one counts as the centre colour.
vec3 neighbourColour( vec4 premultiplied, vec3 fallback )
{
    vec4 s = sanitize( premultiplied );
    return s.a > DETAIL_NEIGHBOUR_MIN_ALPHA ? clamp( s.rgb / s.a, 0.0, 1.0 ) : fallback;
}

#if PIXEL_DETAIL_FILTERED
// The input near uv through its own filtering, clamped to the centres of the edge texels.
vec3 neighbour( vec2 uv, vec3 fallback )
{
    vec2 lo = 0.5 * texelSize;
    vec2 hi = contentExtent - 0.5 * texelSize;
    return neighbourColour( texture( InputTexture, clamp( uv, lo, hi ) ), fallback );
}
#else
// The input texel `at`, clamped to the edge texels: what the filtered read gives at a
// whole radius, without the cost of filtering.
vec3 neighbour( ivec2 at, vec3 fallback )
{
    return neighbourColour( texelFetch( InputTexture, clamp( at, ivec2( 0 ), ivec2( frameSize ) - 1 ), 0 ), fallback );
}
#endif

// Tetrahedral interpolation (Kasson et al. 1995), branchless: the fractions are
// ranked with comparisons, the weights are their maximum, median and minimum, and the
// two middle vertices are one step along the largest and all but the smallest.
// Ties go red before green before blue, so greys interpolate along the grey axis only.
vec3 lutLookup( vec3 c )
{
    int   n   = int( lutLatticeSize + 0.5 );
    float top = float( n - 1 );
    vec3  u   = clamp( c, 0.0, 1.0 ) * top;
    vec3  i0  = min( floor( u ), vec3( top - 1.0 ) );
    vec3  f   = u - i0;
    ivec3 b   = ivec3( i0 );

    bool xy = f.x >= f.y;
    bool yz = f.y >= f.z;
    bool zx = f.z > f.x;
    // Atlas steps of one lattice step along red, green and blue.
    ivec2 stepR = ivec2( 1, 0 ), stepG = ivec2( 0, 1 ), stepB = ivec2( n, 0 );
    ivec2 toA   = xy && !zx ? stepR : ( !xy && yz ? stepG : stepB );
    ivec2 toC   = !xy && zx ? stepR : ( xy && !yz ? stepG : stepB );
    ivec2 toOne = stepR + stepG + stepB;
    float fa    = max( max( f.x, f.y ), f.z );
    float fc    = min( min( f.x, f.y ), f.z );
    float fb    = max( min( f.x, f.y ), min( max( f.x, f.y ), f.z ) );

    ivec2 at = ivec2( b.x + b.z * n, b.y );
    return ( 1.0 - fa ) * texelFetch( LutTexture, at, 0 ).rgb + ( fa - fb ) * texelFetch( LutTexture, at + toA, 0 ).rgb
         + ( fb - fc ) * texelFetch( LutTexture, at + toOne - toC, 0 ).rgb + fc * texelFetch( LutTexture, at + toOne, 0 ).rgb;
}

// Weight of skin tones: a wedge round the skin line in the BT.709 (Cb, Cr) plane.
float skinMask( vec3 c )
{
    float y     = dot( c, LUMA );
    vec2  q     = vec2( ( c.b - y ) / CB_SCALE, ( c.r - y ) / CR_SCALE );
    float along = dot( q, skinCbCrDirection );
    float perp  = q.x * skinCbCrDirection.y - q.y * skinCbCrDirection.x;
    float m     = ramp( SKIN_MASK_RISE_RAMP, along ) * ( 1.0 - ramp( SKIN_MASK_FALL_RAMP, along ) );
    float t     = perp / max( along, SKIN_MASK_ALONG_FLOOR );
    return m * exp( -t * t / ( SKIN_HUE_WIDTH * SKIN_HUE_WIDTH ) );
}

void main()
{
    ivec2 ip  = clamp( ivec2( vUV * frameSize ), ivec2( 0 ), ivec2( frameSize ) - 1 );
    vec4  src = sanitize( texelFetch( InputTexture, ip, 0 ) );
#if !( PIXEL_DETAIL || PIXEL_LUT || PIXEL_FINISH || PIXEL_MONITOR )
    fragColor = src;
#else
#if PIXEL_PASSTHROUGH
    if ( passthrough > 0.5 )
    {
        fragColor = src;
        return;
    }
#endif

    float a    = src.a;
    vec3  orig = unpremul( src );
    vec3  c    = orig;

#if PIXEL_DETAIL
    // Luma unsharp mask with crispening threshold, level depend and skin detail.
    if ( detailEnabled > 0.5 )
    {
#if PIXEL_DETAIL_FILTERED
        vec2  uvT = ( vec2( ip ) + 0.5 ) * texelSize;
        vec2  o   = texelSize * detailRadius;
        vec3  p1  = neighbour( uvT + vec2( o.x, 0.0 ), c );
        vec3  p2  = neighbour( uvT - vec2( o.x, 0.0 ), c );
        vec3  p3  = neighbour( uvT + vec2( 0.0, o.y ), c );
        vec3  p4  = neighbour( uvT - vec2( 0.0, o.y ), c );
#else
        ivec2 o   = ivec2( int( detailRadius ), 0 );
        vec3  p1  = neighbour( ip + o, c );
        vec3  p2  = neighbour( ip - o, c );
        vec3  p3  = neighbour( ip + o.yx, c );
        vec3  p4  = neighbour( ip - o.yx, c );
#endif
        float y   = dot( c, LUMA );
        float d   = y - 0.25 * ( dot( p1, LUMA ) + dot( p2, LUMA ) + dot( p3, LUMA ) + dot( p4, LUMA ) );
        float dd  = sign( d ) * max( abs( d ) - detailThreshold, 0.0 );
        float k   = detailStrength;
        if ( levelDepend > 0.0 )
            k *= mix( 1.0, ramp( LEVEL_DEPEND_LUMA_RAMP, y ), levelDepend );
        if ( skinDetail > 0.0 )
            k *= 1.0 - skinDetail * skinMask( c );
        c = clamp( c + clamp( dd * k, -DETAIL_STEP_LIMIT, DETAIL_STEP_LIMIT ), 0.0, 1.0 );
    }
#endif

#if PIXEL_LUT
    vec3 v = lutEnabled > 0.5 ? lutLookup( c ) : c;
#else
    vec3 v = c;
#endif
    v = max( v, 0.0 );

#if PIXEL_FINISH
    if ( trimsEnabled > 0.5 )
    {
        v = v + offsetRgb;
        v = v + liftRgb * ( 1.0 - v );
        v = v * gainRgb;
        v = pow( max( v, 0.0 ), gammaRgb );
    }

    if ( whiteClip < 1.0 )
        v = min( v, whiteClip );

    if ( vignetteAmount != 0.0 )
    {
        float r  = length( ( vUV - 0.5 ) * 2.0 ) * VIGNETTE_RADIUS_SCALE;
        float m  = smoothstep( vignetteRadius - vignetteFeather, vignetteRadius, r );
        float va = vignetteAmount;
        v = va < 0.0 ? v * ( 1.0 + va * m ) : v + ( 1.0 - v ) * ( va * m );
    }
#endif

    v = mix( orig, v, amount );
    v = mix( v, orig, nonFinite3( v ) );
    v = clamp( v, 0.0, 1.0 );

#if PIXEL_MONITOR
    if ( viewMode > 1.5 )
        v = orig;
    else if ( viewMode > 0.5 )
    {
        if ( vUV.x < splitPosition )
            v = orig;
        if ( abs( vUV.x - splitPosition ) * frameSize.x < 1.0 )
            v = vec3( 1.0 );
    }

    if ( zebraEnabled > 0.5 && dot( v, LUMA ) >= zebraLevel )
    {
        float s = mod( floor( ( gl_FragCoord.x + gl_FragCoord.y ) / float( ZEBRA_STRIPE_WIDTH ) ), 2.0 );
        if ( s > 0.5 )
            v *= ZEBRA_DIM;
    }
#endif

    fragColor = vec4( v * a, a );
#endif
}
