// The composition programs. All arithmetic of the fragment program is on
// integers and every read is a texel fetch, so the result matches the
// software composition bit for bit.
#include "host/hd_gpu_renderer/hd_gpu_renderer_impl.h"

namespace oxbow {

// One triangle that covers the viewport, from the vertex index alone.
const char* const kHdVertexProgram = R"(#version 130
void main() {
    int i = gl_VertexID;
    vec2 p = vec2(float((i << 1) & 2), float(i & 2));
    gl_Position = vec4(2.0 * p - 1.0, 0.0, 1.0);
}
)";

const char* const kHdFragmentProgram = R"(#version 130
uniform isampler2D top_plane;
uniform isampler2D second_plane;
uniform isampler2D metadata;
uniform usampler2D palette_plane;
uniform usampler2D surface0;
uniform usampler2D surface1;
uniform sampler2D grading;
uniform ivec2 source_size;
uniform ivec2 output_size;
uniform int scale;
uniform int graded;
out vec4 result;

struct Px {
    int colour;
    int key;
    int layer;
    bool first;
    bool second;
    bool valid;
    bool semi;
};

Px from_texel(ivec4 t) {
    return Px(t.x, t.y, t.z & 7, (t.z & 8) != 0, (t.z & 16) != 0, (t.z & 32) != 0, (t.z & 64) != 0);
}

void insert(inout Px top, inout Px second, Px c) {
    if (c.key < top.key) {
        second = top;
        top = c;
    } else if (c.key < second.key) {
        second = c;
    }
}

// Toward zero for negative numerators too; d > 0.
int tdiv(int n, int d) {
    int q = abs(n) / d;
    return n < 0 ? -q : q;
}

int floor256(int v) {
    return v < 0 ? -((-v + 255) / 256) : v / 256;
}

int green6(int c) { return ((c >> 4) & 62) | ((c >> 15) & 1); }
int pack555(int r, int g6, int b) { return r | ((g6 >> 1) << 5) | (b << 10); }

int alpha_blend(int a, int b, int ea, int eb) {
    ea = min(ea, 16);
    eb = min(eb, 16);
    int r = min(31, ((a & 31) * ea + (b & 31) * eb + 8) >> 4);
    int g = min(63, (green6(a) * ea + green6(b) * eb + 8) >> 4);
    int bl = min(31, (((a >> 10) & 31) * ea + ((b >> 10) & 31) * eb + 8) >> 4);
    return pack555(r, g, bl);
}

int brighten(int v, int mx, int y) { return v + (((mx - v) * y + 8) >> 4); }
int darken(int v, int y) { return v - ((v * y + 7) >> 4); }

int change_brightness(int c, int y, bool up) {
    y = min(y, 16);
    int r = c & 31, g = green6(c), b = (c >> 10) & 31;
    if (up) return pack555(brighten(r, 31, y), brighten(g, 63, y), brighten(b, 31, y));
    return pack555(darken(r, y), darken(g, y), darken(b, y));
}

int surface_index(int s, ivec2 p) {
    if (s == 0) return int(texelFetch(surface0, p, 0).r);
    return int(texelFetch(surface1, p, 0).r);
}

int palette_colour(int index, int row) {
    return int(texelFetch(palette_plane, ivec2(index, row), 0).r);
}

// An affine sample; -1 when there is no pixel.
int sample_surface(int s, int c, int u, int v, int row, bool filtered) {
    int size = 128 << ((c >> 14) & 3);
    bool wrap = (c & 0x2000) != 0;
    int x = floor256(u);
    int y = floor256(v);
    if (wrap) {
        x &= size - 1;
        y &= size - 1;
    } else if (x < 0 || y < 0 || x >= size || y >= size) {
        return -1;
    }
    int c00 = surface_index(s, ivec2(x, y));
    if (c00 == 0) return -1;
    int colour = palette_colour(c00, row);
    if (!filtered) return colour;
    int x1 = x + 1;
    int y1 = y + 1;
    if (wrap) {
        x1 &= size - 1;
        y1 &= size - 1;
    } else if (x1 == size || y1 == size) {
        return colour;
    }
    int c10 = surface_index(s, ivec2(x1, y));
    int c01 = surface_index(s, ivec2(x, y1));
    int c11 = surface_index(s, ivec2(x1, y1));
    if (c10 == 0 || c01 == 0 || c11 == 0) return colour;
    int fx = u & 255;
    int fy = v & 255;
    int p00 = colour;
    int p10 = palette_colour(c10, row);
    int p01 = palette_colour(c01, row);
    int p11 = palette_colour(c11, row);
    int w00 = (256 - fx) * (256 - fy);
    int w10 = fx * (256 - fy);
    int w01 = (256 - fx) * fy;
    int w11 = fx * fy;
    int outc = 0;
    for (int ch = 0; ch < 3; ++ch) {
        int sh = 5 * ch;
        int sum = ((p00 >> sh) & 31) * w00 + ((p10 >> sh) & 31) * w10 + ((p01 >> sh) & 31) * w01 +
                  ((p11 >> sh) & 31) * w11;
        outc |= ((sum + 32768) >> 16) << sh;
    }
    return outc;
}

void emit(ivec3 rgb) {
    if (graded == 1) {
        int index = (rgb.r >> 3) | ((rgb.g >> 3) << 5) | ((rgb.b >> 3) << 10);
        result = vec4(texelFetch(grading, ivec2(index & 255, index >> 8), 0).rgb, 1.0);
    } else {
        result = vec4(vec3(rgb) / 255.0, 1.0);
    }
}

int expand5(int c) { return (c << 3) | (c >> 2); }

void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    if (source_size != output_size) {
        p = p * (source_size / output_size) + (p * (source_size - (source_size / output_size) * output_size)) / output_size;
    }
    ivec2 native = p / scale;
    int sx = p.x - native.x * scale;
    int sy = p.y - native.y * scale;
    ivec4 config = texelFetch(metadata, ivec2(0, native.y), 0);
    ivec4 extra = texelFetch(metadata, ivec2(1, native.y), 0);
    ivec4 tt = texelFetch(top_plane, native, 0);
    if (config.x == 2) {
        emit(ivec3(tt.w & 255, (tt.w >> 8) & 255, (tt.w >> 16) & 255));
        return;
    }
    if ((tt.z & 0x4000) != 0) {
        emit(ivec3(0));
        return;
    }
    Px top = from_texel(tt);
    Px second = from_texel(texelFetch(second_plane, native, 0));
    int window = (tt.z >> 8) & 63;
    for (int i = 0; i < 2; ++i) {
        int layer = 2 + i;
        ivec4 a = texelFetch(metadata, ivec2(2 + 3 * i, native.y), 0);
        if (a.x == 0 || ((window >> layer) & 1) == 0) continue;
        ivec4 st = texelFetch(metadata, ivec2(3 + 3 * i, native.y), 0);
        ivec4 de = texelFetch(metadata, ivec2(4 + 3 * i, native.y), 0);
        int pa = st.x + tdiv(de.x * sy, scale);
        int pc = st.y + tdiv(de.y * sy, scale);
        int u = a.z + tdiv(st.z * sy, scale) - config.y * pa + native.x * pa + tdiv(pa * sx, scale);
        int v = a.w + tdiv(st.w * sy, scale) - config.y * pc + native.x * pc + tdiv(pc * sx, scale);
        int colour = sample_surface(i, a.y, u, v, native.y, extra.y != 0);
        if (colour < 0) continue;
        bool first = ((window >> 5) & 1) != 0 && ((config.z >> layer) & 1) != 0;
        bool second_target = ((config.z >> (8 + layer)) & 1) != 0;
        insert(top, second, Px(colour, (a.y & 3) * 256 + 130 + i, layer, first, second_target, true, false));
    }
    int effect = (config.z >> 6) & 3;
    int c = top.colour;
    if ((effect == 1 || top.semi) && top.first && second.valid && second.second &&
        !(top.layer == 4 && second.layer == 4)) {
        c = alpha_blend(top.colour, second.colour, config.w & 31, (config.w >> 8) & 31);
    } else if (top.first && effect == 2) {
        c = change_brightness(top.colour, extra.x, true);
    } else if (top.first && effect == 3) {
        c = change_brightness(top.colour, extra.x, false);
    }
    emit(ivec3(expand5(c & 31), expand5((c >> 5) & 31), expand5((c >> 10) & 31)));
}
)";

}  // namespace oxbow
