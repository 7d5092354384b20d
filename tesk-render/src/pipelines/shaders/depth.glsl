// The depth pre-pass of the opaque layer: the world program's position, computed by the
// same operations without contraction in both (`precise`), so that the lit pass after it
// meets the same depths under its equal test; no colour.
layout(set = 2, binding = 0, std140) uniform Draw {
  mat4 model;
  uvec4 flags;
  vec4 tint;
  vec4 uv_scale;
  vec4 mask;
} draw;

#ifdef VS
layout(location = 0) in vec3 a_pos;
precise gl_Position;

void main() {
  vec4 world = draw.model * vec4(a_pos, 1.0);
  gl_Position = frame.view_proj * world;
}
#endif

#ifdef FS
void main() {}
#endif
