#version 450
#extension GL_EXT_samplerless_texture_functions : require
// Samples a 64 x 64 grid of the HDR target without filtering.
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0) uniform texture2D hdr;
layout(set = 0, binding = 1, std430) buffer Lum { float out_[4096]; } lum;

void main() {
  uvec2 id = gl_GlobalInvocationID.xy;
  if (id.x >= 64u || id.y >= 64u) return;
  ivec2 size = textureSize(hdr, 0);
  int x = min(int(id.x) * size.x / 64 + size.x / 128, size.x - 1);
  int y = min(int(id.y) * size.y / 64 + size.y / 128, size.y - 1);
  vec3 c = texelFetch(hdr, ivec2(x, y), 0).rgb;
  lum.out_[id.y * 64u + id.x] = dot(c, vec3(0.2126, 0.7152, 0.0722));
}
