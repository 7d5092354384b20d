#version 450
// The interface's triangles: positions in pixels of the draw data, colours straight alpha.
layout(set = 0, binding = 0) uniform Screen {
  vec2 scale;      // 2 / display size
  vec2 translate;  // -1 - display origin x scale
} screen;

#ifdef VS
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec2 a_uv;
layout(location = 2) in vec4 a_color;
layout(location = 0) out vec2 v_uv;
layout(location = 1) out vec4 v_color;
void main() {
  vec2 p = a_pos * screen.scale + screen.translate;
  // The layer's viewport points clip y up; the toolkit's y points down.
  gl_Position = vec4(p.x, -p.y, 0.0, 1.0);
  v_uv = a_uv;
  v_color = a_color;
}
#endif

#ifdef FS
layout(set = 1, binding = 0) uniform sampler u_sampler;
layout(set = 1, binding = 1) uniform texture2D u_texture;
layout(location = 0) in vec2 v_uv;
layout(location = 1) in vec4 v_color;
layout(location = 0) out vec4 o_color;
void main() { o_color = v_color * texture(sampler2D(u_texture, u_sampler), v_uv); }
#endif
