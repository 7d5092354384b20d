layout(set = 2, binding = 0, std140) uniform Draw {
  mat4 model;
  uvec4 flags;   // x: bit 0 lightmapped, bit 1 water; y blend; z alpha test; w material number
  vec4 tint;
  vec4 uv_scale;
  vec4 mask;     // x strength, y exponent, z layer bits, w height source
} draw;

#ifdef VS
layout(location = 0) in vec3 a_pos;
layout(location = 1) in vec3 a_normal;
layout(location = 2) in vec2 a_uv;
layout(location = 3) in vec2 a_lm;
layout(location = 4) in vec4 a_color;
layout(location = 5) in vec4 a_tangent;
layout(location = 0) out vec3 v_world;
layout(location = 1) out vec3 v_normal;
layout(location = 2) out vec2 v_uv;
layout(location = 3) out vec2 v_lm;
layout(location = 4) out vec4 v_color;
layout(location = 5) out float v_depth;
// Computed as the depth pre-pass computes it (depth.glsl): the equal test after the
// pre-pass wants the same depths to the bit.
precise gl_Position;

void main() {
  vec4 world = draw.model * vec4(a_pos, 1.0);
  gl_Position = frame.view_proj * world;
  v_depth = gl_Position.w;
  v_world = world.xyz;
  // Normals by the inverse transpose of the model's 3x3, as its cofactor matrix turned
  // to the determinant's sign: defined for flattened props and right for mirrored ones.
  mat3 m = mat3(draw.model);
  mat3 cof = mat3(cross(m[1], m[2]), cross(m[2], m[0]), cross(m[0], m[1]));
  float det = dot(m[0], cof[0]);
  v_normal = normalize((det < 0.0 ? -cof : cof) * a_normal);
  // The tangent is part of the vertex but no program reads it yet; snorm never exceeds 1.
  if (a_tangent.w > 2.0) v_normal = -v_normal;
  v_uv = a_uv;
  v_lm = a_lm;
  v_color = vec4(pow(a_color.rgb, vec3(2.2)), a_color.a);
}
#endif

#ifdef FS
layout(set = 0, binding = 1) uniform sampler lm_sampler;
layout(set = 0, binding = 2) uniform texture2D lightmap;
layout(set = 0, binding = 3) uniform texture2D lm_l1_r;
layout(set = 0, binding = 4) uniform texture2D lm_l1_g;
layout(set = 0, binding = 5) uniform texture2D lm_l1_b;
layout(set = 0, binding = 6) uniform texture2D lm_sun;
layout(set = 0, binding = 7) uniform texture2D grid_ambient;
layout(set = 0, binding = 8) uniform texture2D grid_directional;
layout(set = 0, binding = 9) uniform texture2D grid_direction;
layout(set = 0, binding = 10) uniform textureCube sky_cube;
layout(set = 0, binding = 11) uniform sampler sky_sampler;
layout(set = 1, binding = 0) uniform sampler tex_sampler;
layout(set = 1, binding = 1) uniform texture2D albedo_tex;
layout(set = 1, binding = 2) uniform texture2D albedo_b_tex;

// Constants of the lit view's pipelines (`Pipelines::lit`); the defaults leave every
// choice to the uniforms. The CPU driver runs both sides of every branch, so what a
// constant rules out costs nothing only there.
layout(constant_id = 0) const bool LIT_VIEW = false;    // the mode is 0, "Lit"
layout(constant_id = 1) const bool MAYBE_WATER = true;  // false: the run is not water
layout(constant_id = 2) const bool LIGHTMAP_LIT = false;  // the run is lightmapped and the frame has a lightmap

layout(location = 0) in vec3 v_world;
layout(location = 1) in vec3 v_normal;
layout(location = 2) in vec2 v_uv;
layout(location = 3) in vec2 v_lm;
layout(location = 4) in vec4 v_color;
layout(location = 5) in float v_depth;
layout(location = 0) out vec4 o_color;

float saturate(float x) { return clamp(x, 0.0, 1.0); }
vec3 saturate(vec3 x) { return clamp(x, 0.0, 1.0); }

float fog_amount(float d, vec3 world) {
  d = max(d, 0.0);
  int mode = int(frame.fog_params.y + 0.5);
  float start = frame.fog_params.z;
  float end_ = max(frame.fog_params.w, start + 1.0);
  float most = frame.fog_params.x;
  if (mode == 1) return clamp((d - start) / (end_ - start), 0.0, 1.0) * most;
  if (mode == 2) return clamp(1.0 - exp(-max(d - start, 0.0) * frame.fog.a), 0.0, most);
  if (mode == 4) {
    float t = clamp((distance(frame.eye.xyz, world) - start) / (end_ - start), 0.0, 1.0);
    return pow(t, max(frame.fog.a, 0.001)) * most;
  }
  return clamp(1.0 - exp(-d * frame.fog.a), 0.0, most);
}

vec3 grid_texel(texture2D t, ivec3 cell) {
  ivec3 dims = max(ivec3(frame.grid_dims.xyz), ivec3(1));
  ivec3 c = clamp(cell, ivec3(0), dims - 1);
  int index = (c.z * dims.y + c.y) * dims.x + c.x;
  int width = max(int(frame.grid_dims.w), 1);
  return texelFetch(t, ivec2(index % width, index / width), 0).rgb;
}

vec3 grid_light(vec3 pos, vec3 n) {
  vec3 f = (pos - frame.grid_origin.xyz) / max(frame.grid_step.xyz, vec3(0.001));
  vec3 b = floor(f);
  vec3 fr = f - b;
  ivec3 base = ivec3(b);
  vec3 amb = vec3(0.0), dirl = vec3(0.0), dsum = vec3(0.0);
  float total = 0.0;
  for (int i = 0; i < 8; ++i) {
    ivec3 o = ivec3(i & 1, (i >> 1) & 1, (i >> 2) & 1);
    vec3 wv = mix(1.0 - fr, fr, vec3(o));
    float w = wv.x * wv.y * wv.z;
    vec3 a = grid_texel(grid_ambient, base + o);
    vec3 dl = grid_texel(grid_directional, base + o);
    if (all(lessThanEqual(a, vec3(0.0))) && all(lessThanEqual(dl, vec3(0.0)))) continue;
    amb += a * w;
    dirl += dl * w;
    dsum += (grid_texel(grid_direction, base + o) * 2.0 - 1.0) * w;
    total += w;
  }
  if (total > 0.0 && total < 0.99) {
    amb /= total;
    dirl /= total;
    dsum /= total;
  }
  float g = frame.grid_origin.w;
  vec3 d = dot(dsum, dsum) < 1e-6 ? vec3(0.0, 1.0, 0.0) : normalize(dsum);
  return amb * g + dirl * g * max(dot(n, d), 0.0);
}

vec3 lightmap_irradiance(vec2 uv, vec3 l0) {
  if (frame.style.y < 0.5) return l0;
  vec3 r = (texture(sampler2D(lm_l1_r, lm_sampler), uv).rgb * 255.0 - 128.0) / 127.0;
  vec3 g = (texture(sampler2D(lm_l1_g, lm_sampler), uv).rgb * 255.0 - 128.0) / 127.0;
  vec3 b = (texture(sampler2D(lm_l1_b, lm_sampler), uv).rgb * 255.0 - 128.0) / 127.0;
  return vec3(l0.r * max(1.0 - length(r), 0.0) + max(r.z, 0.0) * l0.r,
              l0.g * max(1.0 - length(g), 0.0) + max(g.z, 0.0) * l0.g,
              l0.b * max(1.0 - length(b), 0.0) + max(b.z, 0.0) * l0.b);
}

vec3 shade(vec3 c, vec3 n) {
  return srgb_decode(c) * (0.55 + 0.45 * max(dot(n, normalize(vec3(0.35, 0.8, 0.5))), 0.0));
}

vec3 hue(uint i) {
  float h = fract(float(i) * 0.61803398875 + 0.13);
  vec3 p = abs(fract(h + vec3(1.0, 2.0 / 3.0, 1.0 / 3.0)) * 6.0 - 3.0);
  return mix(vec3(1.0), clamp(p - 1.0, 0.0, 1.0), 0.6) * 0.9;
}

void main() {
  bool lightmapped = LIGHTMAP_LIT || (draw.flags.x & 1u) != 0u;
  bool water = MAYBE_WATER && (draw.flags.x & 2u) != 0u;
  uint blend = draw.flags.y;
  uint alpha_test = draw.flags.z;
  int mode = LIT_VIEW ? 0 : int(frame.ambient.w + 0.5);

  vec2 uv = v_uv * draw.uv_scale.xy;
  vec4 t1 = texture(sampler2D(albedo_tex, tex_sampler), uv);
  vec4 t2 = texture(sampler2D(albedo_b_tex, tex_sampler), uv);
  if ((alpha_test == 1u && t1.a <= 0.0) || (alpha_test == 2u && t1.a >= 0.5) || (alpha_test == 3u && t1.a < 0.5))
    discard;

  vec3 base = t1.rgb;
  float alpha = t1.a * v_color.a;
  uint bits = uint(draw.mask.z + 0.5);
  if ((bits & 3u) != 0u) {
    float w = 1.0 - v_color.a;
    if ((bits & 2u) != 0u) {
      float h = 0.0;
      if (draw.mask.w > 0.5 && draw.mask.w < 1.5)
        h = t1.a;
      else if (draw.mask.w > 1.5)
        h = t2.a;
      if ((bits & 8u) != 0u) h = 1.0 - h;
      float x = (bits & 4u) != 0u ? v_color.a * (1.0 + draw.mask.x * h) : draw.mask.x * h;
      w = x <= 0.0 ? 0.0 : saturate(pow(max(x, 1e-6), draw.mask.y));
    }
    if ((bits & 1u) != 0u) {
      base = mix(t1.rgb, t2.rgb, w);
      alpha = t1.a;
    } else {
      alpha = blend == 1u ? w : t1.a;
    }
  }

  vec3 albedo = base * v_color.rgb * draw.tint.rgb;
  vec3 n = normalize(v_normal);
  float f = fog_amount(v_depth, v_world);
  if (blend == 3u) {
    o_color = vec4(mix(albedo, vec3(1.0), f), 1.0);
    return;
  }

  bool gamma_space = frame.gamma.x > 0.5;
  bool has_lm = LIGHTMAP_LIT || (lightmapped && frame.lm_gain.w > 0.5);
  vec3 light;
  vec3 color;
  if (blend == 2u) {
    light = vec3(1.0);
    color = albedo;
  } else if (has_lm) {
    vec3 l0 = texture(sampler2D(lightmap, lm_sampler), v_lm).rgb;
    if (gamma_space) {
      light = srgb_encode(l0) * frame.lm_gain.rgb;
      float top = max(light.r, max(light.g, light.b));
      if (top > 1.0) light /= top;
      color = srgb_decode(saturate(pow(saturate(srgb_encode(albedo) * light), vec3(frame.gamma.z)) * frame.gamma.y));
    } else {
      light = lightmap_irradiance(v_lm, l0) * frame.lm_gain.rgb;
      if (frame.style.z > 0.5)
        light += frame.sun_color.rgb * frame.sun_dir.w * max(dot(n, frame.sun_dir.xyz), 0.0) *
                 texture(sampler2D(lm_sun, lm_sampler), v_lm).r;
      color = albedo * light;
    }
  } else if (frame.grid_step.w > 0.5 && !gamma_space) {
    light = max(grid_light(v_world, n) * frame.lm_gain.rgb, frame.ambient.rgb);
    if (frame.style.z > 0.5) light += frame.sun_color.rgb * frame.sun_dir.w * max(dot(n, frame.sun_dir.xyz), 0.0);
    color = albedo * light;
  } else if (gamma_space) {
    light = vec3(frame.gamma.w);
    color = srgb_decode(saturate(pow(saturate(srgb_encode(albedo) * frame.gamma.w), vec3(frame.gamma.z)) * frame.gamma.y));
  } else {
    light = max(vec3(frame.style.w), frame.ambient.rgb);
    color = albedo * light;
  }

  if (water) {
    vec3 v = normalize(frame.eye.xyz - v_world);
    float fres = 0.04 + 0.96 * pow(1.0 - max(dot(n, v), 0.0), 5.0);
    vec3 refl = frame.sky.x > 0.5 ? texture(samplerCube(sky_cube, sky_sampler), reflect(-v, n)).rgb : draw.tint.rgb;
    color = mix(color, refl, fres);
    alpha = max(alpha, 0.55);
  }

  if (mode == 1) {
    color = albedo;
  } else if (mode == 2) {
    color = light;
  } else if (mode == 3) {
    color = n * 0.5 + 0.5;
  } else if (mode == 4) {
    color = vec3(fract(v_lm), 0.0);
  } else if (mode == 5) {
    color = shade(hue(draw.flags.w), n);
  } else if (mode == 6) {
    vec3 k;
    if (water)
      k = vec3(0.25, 0.5, 1.0);
    else if (blend == 1u)
      k = vec3(1.0, 0.6, 0.2);
    else if (blend == 2u)
      k = vec3(1.0, 0.3, 0.9);
    else if (blend == 3u)
      k = vec3(0.6, 0.35, 1.0);
    else if (alpha_test != 0u)
      k = vec3(0.35, 0.9, 0.4);
    else if (!lightmapped)
      k = vec3(0.95, 0.9, 0.35);
    else
      k = vec3(0.7, 0.7, 0.72);
    color = shade(k, n);
  } else if (mode == 7) {
    if (!has_lm) {
      color = shade(vec3(0.55, 0.2, 0.2), n);
    } else {
      ivec2 texel = ivec2(floor(v_lm * vec2(textureSize(lightmap, 0))));
      float odd = float((texel.x + texel.y) & 1);
      color = vec3(mix(0.18, 0.6, odd)) * (0.5 + 0.5 * saturate(luminance(light)));
    }
  } else if (mode == 8) {
    color = has_lm ? vec3(textureLod(sampler2D(lm_sun, lm_sampler), v_lm, 0.0).r) : shade(vec3(0.55, 0.2, 0.2), n);
  } else if (mode == 9) {
    color = frame.grid_step.w > 0.5 ? grid_light(v_world, n) * frame.lm_gain.rgb : shade(vec3(0.3), n);
  } else if (mode == 10) {
    color = v_color.rgb;
  } else if (mode >= 11) {
    ivec2 texel = ivec2(floor(v_uv * draw.uv_scale.xy * 8.0));
    float odd = float((texel.x + texel.y) & 1);
    color = shade(vec3(mix(0.25, 0.85, odd)), n);
  }

  if (mode == 0) color = blend == 2u ? mix(color, vec3(0.0), f) : mix(color, frame.fog.rgb, f);
  o_color = vec4(color, blend == 1u ? alpha : 1.0);
}
#endif
