#version 410 core
// LUT bake: evaluates the whole colour pipeline for one lattice point per fragment
// and writes it into the LUT atlas. Point (x, y, z) lives in texel (x + z*n, y).
// The slots of B are named in color/uniform_layout.def and filled by ComputeUniforms.

uniform vec4 B[ BAKE_UNIFORM_VEC4_COUNT ];
out vec4 fragColor;

// sRGB decode.
float s2l( float x )
{
    return x <= SRGB_DECODE_BREAK ? x / SRGB_TOE_SLOPE : pow( ( x + SRGB_OFFSET ) / SRGB_SCALE, SRGB_GAMMA );
}

// sRGB encode; the straight toe continues below 0 so negatives survive to the atlas.
float l2s( float x )
{
    return x <= SRGB_ENCODE_BREAK ? SRGB_TOE_SLOPE * x
                                  : SRGB_SCALE * pow( x, 1.0 / SRGB_GAMMA ) - SRGB_OFFSET;
}

// ACEScct encode; negatives take the straight segment.
float l2cct( float x )
{
    return x <= ACESCCT_LINEAR_BREAK ? ACESCCT_TOE_SLOPE * x + ACESCCT_TOE_OFFSET
                                     : ( log2( x ) + ACESCCT_LOG_OFFSET ) / ACESCCT_LOG_SCALE;
}

// ACEScct decode, input clamped so it never returns infinity.
float cct2l( float y )
{
    return y <= ACESCCT_CODE_BREAK
               ? ( y - ACESCCT_TOE_OFFSET ) / ACESCCT_TOE_SLOPE
               : exp2( min( y, ACESCCT_DECODE_LIMIT ) * ACESCCT_LOG_SCALE - ACESCCT_LOG_OFFSET );
}

float cbrtS( float x )
{
    return sign( x ) * pow( abs( x ), 1.0 / 3.0 );
}

// OKLab (Ottosson 2020) for linear sRGB.
vec3 linToOklab( vec3 c )
{
    float l = cbrtS( dot( OKLAB_M1_ROW0, c ) );
    float m = cbrtS( dot( OKLAB_M1_ROW1, c ) );
    float s = cbrtS( dot( OKLAB_M1_ROW2, c ) );
    return vec3( dot( OKLAB_M2_ROW0, vec3( l, m, s ) ),
                 dot( OKLAB_M2_ROW1, vec3( l, m, s ) ),
                 dot( OKLAB_M2_ROW2, vec3( l, m, s ) ) );
}

vec3 oklabToLin( vec3 lab )
{
    float l = dot( OKLAB_M2_INVERSE_ROW0, lab );
    float m = dot( OKLAB_M2_INVERSE_ROW1, lab );
    float s = dot( OKLAB_M2_INVERSE_ROW2, lab );
    vec3 q = vec3( l * l * l, m * m * m, s * s * s );
    return vec3( dot( OKLAB_M1_INVERSE_ROW0, q ),
                 dot( OKLAB_M1_INVERSE_ROW1, q ),
                 dot( OKLAB_M1_INVERSE_ROW2, q ) );
}

// Saturation roll-off with the ACES gamut-compression curve: the distance s from
// grey is compressed above the threshold, hue and luminance kept.
vec3 gamutCompress( vec3 o )
{
    float Y   = max( dot( o, LUMA ), GAMUT_GREY_FLOOR );
    float s   = ( Y - min( o.r, min( o.g, o.b ) ) ) / Y;
    float thr = gamutThreshold;
    if ( s <= thr )
        return o;
    float x  = ( s - thr ) / gamutScale;
    float p  = gamutPower;
    float s2 = thr + gamutScale * x / pow( 1.0 + pow( x, p ), 1.0 / p );
    return Y + ( o - Y ) * ( s2 / s );
}

// Cubic Hermite through (0, y0), (px, py), (1, y2), straight lines outside 0..1.
float herm( float x )
{
    float y0 = lookToneY0, px = lookToneKnotX, py = lookToneKnotY, y2 = lookToneY2;
    float s0 = lookToneS0, k = lookToneK, s1 = lookToneS1;
    if ( x <= 0.0 )
        return y0 + s0 * x;
    if ( x >= 1.0 )
        return y2 + s1 * ( x - 1.0 );
    float p0, p1, m0, m1, d, t;
    if ( x < px )
    {
        d = px; t = x / px; p0 = y0; p1 = py; m0 = s0; m1 = k;
    }
    else
    {
        d = 1.0 - px; t = ( x - px ) / d; p0 = py; p1 = y2; m0 = k; m1 = s1;
    }
    float t2 = t * t, t3 = t2 * t;
    return ( 2.0 * t3 - 3.0 * t2 + 1.0 ) * p0 + ( t3 - 2.0 * t2 + t ) * d * m0
         + ( -2.0 * t3 + 3.0 * t2 ) * p1 + ( t3 - t2 ) * d * m1;
}

// Per-channel curve (film-like colour) mixed with the same curve through luminance.
vec3 lookTone( vec3 v )
{
    vec3  pc  = vec3( herm( v.r ), herm( v.g ), herm( v.b ) );
    float Y   = max( dot( v, LUMA ), LOOK_TONE_LUMA_FLOOR );
    vec3  lum = v * ( ( herm( Y ) - lookToneY0 ) / Y ) + lookToneY0;
    return mix( lum, pc, lookToneChannelMix );
}

// Soft shoulder above the knee point, slope 1 at the point.
float kneeCurve( float x )
{
    float kp = kneePoint;
    if ( x <= kp )
        return x;
    float w = max( 1.0 - kp, KNEE_MIN_WIDTH );
    float u = ( x - kp ) / w;
    float q = u / kneeLimit;
    return kp + w * u * inversesqrt( 1.0 + q * q );
}

vec3 knee( vec3 v )
{
    vec3  pc = vec3( kneeCurve( v.r ), kneeCurve( v.g ), kneeCurve( v.b ) );
    float m  = max( v.r, max( v.g, v.b ) );
    vec3  rt = m > kneePoint ? v * ( kneeCurve( m ) / m ) : v;
    return mix( pc, rt, kneeSaturation );
}

// Black gamma below the range r, slope continuous at 0 and at r.
float bg1( float x )
{
    float a = blackGamma, r = blackGammaRange;
    if ( x >= r )
        return x;
    if ( x <= 0.0 )
        return x * ( 1.0 + a );
    float t = x / r;
    return x + a * r * t * ( 1.0 - t ) * ( 1.0 - t );
}

// Log-domain exposure offsets by luminance zone, then contrast about the pivot.
vec3 tone( vec3 lin )
{
    const float G = CCT_MID_GREY;
    float P   = contrastPivot;
    float Ly0 = l2cct( max( dot( lin, LUMA ), 0.0 ) );
    float Ly  = Ly0;
    Ly += blacksLift * ( 1.0 - ramp( G + BLACKS_ZONE_RAMP, Ly ) );
    Ly += shadowsLift * ( 1.0 - ramp( G + SHADOWS_ZONE_RAMP, Ly ) );
    Ly += highlightsLift * ramp( G + HIGHLIGHTS_ZONE_RAMP, Ly );
    Ly += whitesLift * ramp( G + WHITES_ZONE_RAMP, Ly );
    vec3 Lc = vec3( l2cct( lin.r ), l2cct( lin.g ), l2cct( lin.b ) );
    Lc = ( Lc + ( Ly - Ly0 ) - P ) * contrastSlope + P;
    return vec3( cct2l( Lc.r ), cct2l( Lc.g ), cct2l( Lc.b ) );
}

// Hue-band values (hue shift, chroma change, lightness change) for hue h, blended
// smoothly between neighbouring band centres round the circle.
vec3 bandParams( float h )
{
    float hh = h < lowestBandAngle ? h + TAU : h;
    vec3  bp = bands( 0 ).xyz;
    for ( int i = 0; i < 8; ++i )
    {
        float lo = bands( i ).w;
        float hi = i < 7 ? bands( i + 1 ).w : bands( 0 ).w + TAU;
        if ( lo <= hh && hh < hi )
        {
            float t = ( hh - lo ) / max( hi - lo, BAND_SPAN_FLOOR );
            t       = t * t * ( 3.0 - 2.0 * t );
            bp      = mix( bands( i ).xyz, bands( ( i + 1 ) % 8 ).xyz, t );
        }
    }
    return bp;
}

// Gamut fit: out-of-gamut colours are drawn toward the grey of equal luminance
// just far enough, with a rounded corner so the lattice stays smooth.
vec3 gamutFit( vec3 o )
{
    const float W = GAMUT_FIT_CORNER;
    float Y    = max( dot( o, LUMA ), 0.0 );
    float omin = min( o.r, min( o.g, o.b ) );
    float tn   = Y / max( Y - omin, GAMUT_GREY_FLOOR );
    float t    = tn >= 1.0 ? 1.0
               : tn >= 1.0 - 2.0 * W ? 1.0 - ( 1.0 - tn ) * ( 1.0 - tn ) / ( 4.0 * W )
                                     : tn + W;
    return Y + clamp( t, 0.0, 1.0 ) * ( o - Y );
}

// OKLab colour stage: bands, saturation, vibrance, skin, look colour, gamut handling.
vec3 colour( vec3 lin )
{
    float mx  = max( lin.r, max( lin.g, lin.b ) );
    vec3  lab = linToOklab( max( lin, 0.0 ) );
    float C   = length( lab.yz );
    float h   = C > OKLAB_HUE_CHROMA_FLOOR ? atan( lab.z, lab.y ) : 0.0;
    if ( h < 0.0 )
        h += TAU;

    vec3 bp = bandsEnabled > 0.5 ? bandParams( h ) : vec3( 0.0 );
    float w  = ramp( BAND_CHROMA_RAMP, C );
    h        = h + bp.x * w;
    float Cn = C * max( 0.0, 1.0 + bp.y * w );
    float Ln = lab.x * ( 1.0 + bp.z * w );

    Cn *= chromaScale;

    if ( vibrance != 0.0 )
    {
        float dh   = abs( mod( h - skinHue + PI, TAU ) - PI );
        float skin = exp( -dh * dh / ( SKIN_HUE_WIDTH * SKIN_HUE_WIDTH ) ) * skinProtect;
        float vw   = ( 1.0 - ramp( VIBRANCE_CHROMA_RAMP, Cn ) ) * ( 1.0 - skin );
        Cn *= max( 0.0, 1.0 + vibrance * vw );
    }

    if ( skinEnabled > 0.5 )
    {
        float dh = mod( h - skinHue + PI, TAU ) - PI;
        float ws = exp( -dh * dh / ( skinHueWidth * skinHueWidth ) ) * ramp( SKIN_CHROMA_RISE_RAMP, Cn )
                 * ( 1.0 - ramp( SKIN_CHROMA_FALL_RAMP, Cn ) );
        h  = h + ws * ( skinHueShift - skinPull * dh );
        Cn = Cn * ( 1.0 + ws * skinChromaGain );
        float e = Cn - skinChroma;
        Cn = Cn - skinChromaLimit * ws * 0.5 * ( e + sqrt( e * e + SKIN_CHROMA_LIMIT_SOFTNESS ) );
        Ln = Ln * ( 1.0 + ws * skinLightnessGain );
    }

    Ln *= 1.0 - lookDensity * ramp( DENSITY_CHROMA_RAMP, Cn );
    Cn *= 1.0 - lookClipFade * ramp( CLIP_FADE_LEVEL_RAMP, mx ) * ramp( CLIP_FADE_LIGHTNESS_RAMP, Ln );
    Cn *= 1.0 - lookShadowClean * ( 1.0 - ramp( SHADOW_CLEAN_LIGHTNESS_RAMP, Ln ) );

    vec2 ab = Cn * vec2( cos( h ), sin( h ) )
            + lookShadowTint * ( 1.0 - ramp( SHADOW_TINT_LIGHTNESS_RAMP, Ln ) )
            + lookHighlightTint * ramp( HIGHLIGHT_TINT_LIGHTNESS_RAMP, Ln );
    vec3 o = oklabToLin( vec3( Ln, ab ) );
    if ( gamutEnabled > 0.5 )
        o = gamutCompress( o );
    return gamutFit( o );
}

vec3 grade( vec3 c )
{
    vec3 V = c;
    if ( linearEnabled > 0.5 )
    {
        vec3 lin = vec3( s2l( c.r ), s2l( c.g ), s2l( c.b ) );
        lin = vec3( dot( whiteBalanceRed, lin ), dot( whiteBalanceGreen, lin ), dot( whiteBalanceBlue, lin ) );
        lin *= exposureGain;
        lin *= vec3( redGain, 1.0, blueGain );
        if ( matrixEnabled > 0.5 )
            lin = vec3( dot( matrixRed, lin ), dot( matrixGreen, lin ), dot( matrixBlue, lin ) );
        if ( toneEnabled > 0.5 )
            lin = tone( lin );
        if ( rolloffEnabled > 0.5 )
        {
            vec3 x = max( lin - rolloffStart, 0.0 );
            lin    = min( lin, rolloffStart ) + x / ( 1.0 + x / rolloffWidth );
        }
        if ( colourEnabled > 0.5 )
            lin = colour( lin );
        V = vec3( l2s( lin.r ), l2s( lin.g ), l2s( lin.b ) );
    }
    if ( lookToneEnabled > 0.5 )
        V = lookTone( V );
    if ( kneeEnabled > 0.5 )
        V = knee( V );
    if ( blackGammaEnabled > 0.5 )
        V = vec3( bg1( V.r ), bg1( V.g ), bg1( V.b ) );
    if ( pedestalEnabled > 0.5 )
        V += pedestal;
    return V;
}

void main()
{
    int   n = int( bakeLatticeSize + 0.5 );
    ivec2 p = ivec2( gl_FragCoord.xy );
    vec3  c = vec3( p.x % n, p.y, p.x / n ) / float( n - 1 );
    vec3  V = grade( c );
    fragColor = vec4( mix( V, c, nonFinite3( V ) ), 1.0 );
}
