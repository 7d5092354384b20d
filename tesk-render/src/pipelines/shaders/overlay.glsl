#ifdef VS
layout(location = 0) in vec3 a_pos;
layout(location = 1) in vec4 a_color;
layout(location = 0) out vec4 v_color;
void main() {
  gl_Position = frame.view_proj * vec4(a_pos, 1.0);
  v_color = a_color;
}
#endif

#ifdef FS
layout(location = 0) in vec4 v_color;
layout(location = 0) out vec4 o_color;
void main() { o_color = v_color; }
#endif
