layout(set = 1, binding = 0, std140) uniform Draw {
  mat4 model;
  uvec4 flags;
  vec4 tint;
  vec4 uv_scale;
  vec4 mask;
} draw;

#ifdef VS
layout(location = 0) in vec3 a_pos;
void main() { gl_Position = frame.view_proj * (draw.model * vec4(a_pos, 1.0)); }
#endif

#ifdef FS
layout(location = 0) out vec4 o_color;
void main() { o_color = vec4(0.8, 0.9, 1.0, 0.3); }
#endif
