layout(set = 0, binding = 1) uniform texture2D hdr;
layout(set = 0, binding = 2) uniform sampler hdr_sampler;

#ifdef VS
layout(location = 0) out vec2 v_uv;
void main() {
  vec2 p = screen_corner(gl_VertexIndex);
  gl_Position = vec4(p, 0.0, 1.0);
  v_uv = vec2(p.x * 0.5 + 0.5, 0.5 - p.y * 0.5);
}
#endif

#ifdef FS
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_color;

// Khronos PBR Neutral.
vec3 tonemap_neutral(vec3 color) {
  const float start = 0.8 - 0.04;
  const float desaturation = 0.15;
  float x = min(color.r, min(color.g, color.b));
  float offset = x < 0.08 ? x - 6.25 * x * x : 0.04;
  color -= offset;
  float peak = max(color.r, max(color.g, color.b));
  if (peak < start) return color;
  const float d = 1.0 - start;
  float new_peak = 1.0 - d * d / (peak + d - start);
  color *= new_peak / peak;
  float g = 1.0 - 1.0 / (desaturation * (peak - new_peak) + 1.0);
  return mix(color, vec3(new_peak), g);
}

void main() {
  vec3 c = texture(sampler2D(hdr, hdr_sampler), v_uv).rgb * frame.post.x;
  if (frame.post.y > 0.5)
    c = clamp(c, 0.0, 1.0);
  else
    c = tonemap_neutral(max(c, vec3(0.0)));
  o_color = vec4(pow(max(c, vec3(0.0)), vec3(1.0 / 2.2)), 1.0);
}
#endif
