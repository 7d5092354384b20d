layout(set = 0, binding = 10) uniform textureCube sky_cube;
layout(set = 0, binding = 11) uniform sampler sky_sampler;

#ifdef VS
layout(location = 0) out vec4 v_ray;
void main() {
  vec2 p = screen_corner(gl_VertexIndex);
  gl_Position = vec4(p, 0.0, 1.0);
  v_ray = frame.inv_view_proj * vec4(p, 0.0, 1.0);
}
#endif

#ifdef FS
layout(location = 0) in vec4 v_ray;
layout(location = 0) out vec4 o_color;

vec3 procedural_sky(vec3 dir) {
  float up = clamp(dir.y * 0.5 + 0.5, 0.0, 1.0);
  vec3 horizon = frame.fog.rgb;
  vec3 zenith = horizon * frame.sky.y;
  vec3 c = mix(horizon, zenith, pow(up, 0.55));
  c = mix(c, horizon, pow(1.0 - abs(dir.y), 8.0) * 0.5);
  float d = max(dot(dir, frame.sun_dir.xyz), 0.0);
  c += frame.sun_color.rgb * pow(d, 900.0) * 8.0;
  c += frame.sun_color.rgb * pow(d, 12.0) * 0.18;
  return c;
}

void main() {
  vec3 dir = normalize(v_ray.xyz - v_ray.w * frame.eye.xyz);
  vec3 c;
  if (frame.sky.x > 0.5) {
    c = texture(samplerCube(sky_cube, sky_sampler), dir).rgb;
    if (frame.gamma.x > 0.5) c = srgb_decode(clamp(srgb_encode(c) * frame.gamma.w * frame.gamma.y, 0.0, 1.0));
  } else {
    c = procedural_sky(dir);
  }
  o_color = vec4(c, 1.0);
}
#endif
