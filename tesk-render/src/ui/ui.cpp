#include "ui/ui.h"

#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "gpu/vk.h"
#include "ui_fs.h"
#include "ui_vs.h"

namespace tesk_render::ui {

using namespace gpu;

namespace {

struct Screen {
  float scale[2];
  float translate[2];
};

VkDescriptorSetLayoutBinding bind(uint32_t b, VkDescriptorType t, VkShaderStageFlags s) { return {b, t, 1, s, nullptr}; }

template <size_t N>
std::shared_ptr<Shader> shader(const DevicePtr& d, const uint32_t (&code)[N], const char* label) {
  return create_shader(d, {code, N}, label);
}

}  // namespace

// The buffers of one frame in flight, written in place by the host. A slot is free again
// once the layer has dropped the references its submission kept, which it does only after
// that submission has ended on the queue.
struct Slot {
  std::shared_ptr<Buffer> vertices, indices, screen;
  std::shared_ptr<BindGroup> screen_group;
  bool idle() const {
    return vertices.use_count() <= 1 && indices.use_count() <= 1 && screen_group.use_count() <= 1;
  }
};

// More slots than this are never kept: a caller that runs that far ahead of the device
// gets buffers made for the frame alone.
constexpr size_t MAX_SLOTS = 8;
constexpr uint64_t MIN_BYTES = 64 << 10;

struct Renderer::Impl {
  Gpu gpu;
  std::shared_ptr<Layout> screen_layout, texture_layout;
  RenderPipelineDesc desc;
  // One pipeline per target format: offscreen targets are RGBA, swapchains often BGRA.
  std::vector<std::pair<VkFormat, std::shared_ptr<Pipeline>>> pipelines;
  std::shared_ptr<Sampler> sampler;
  std::vector<Slot> slots;

  // A slot no submitted work reads, with room for `vertex_bytes` and `index_bytes`; its
  // buffers grow by doubling. Invalid buffers when the device cannot make them.
  Slot& slot(uint64_t vertex_bytes, uint64_t index_bytes, Slot& spare);
  std::shared_ptr<Buffer> grown(const std::shared_ptr<Buffer>& old, uint64_t need, uint32_t use, const char* label);
};

std::shared_ptr<Buffer> Renderer::Impl::grown(const std::shared_ptr<Buffer>& old, uint64_t need, uint32_t use,
                                              const char* label) {
  if (old && old->valid() && old->size >= need) return old;
  uint64_t size = std::max<uint64_t>(old && old->valid() ? old->size : 0, MIN_BYTES);
  while (size < need) size *= 2;
  // Doubling must not pass what the device allows when the need itself does not.
  size = std::max(need, std::min(size, gpu.device->descriptor.limits.max_buffer_size));
  return create_buffer(gpu.device, size, use | BUF_MAP_WRITE, label, true);
}

Slot& Renderer::Impl::slot(uint64_t vertex_bytes, uint64_t index_bytes, Slot& spare) {
  auto it = std::find_if(slots.begin(), slots.end(), [](const Slot& s) { return s.idle(); });
  // Seen free: the layer's release of the last reference happened before the reads below.
  if (it != slots.end()) std::atomic_thread_fence(std::memory_order_acquire);
  Slot* s = &spare;
  if (it != slots.end()) s = &*it;
  else if (slots.size() < MAX_SLOTS) s = &slots.emplace_back();
  if (!s->screen_group) {
    s->screen = create_buffer(gpu.device, sizeof(Screen), BUF_UNIFORM | BUF_MAP_WRITE, "ui screen", true);
    s->screen_group = create_bind_group(gpu.device, screen_layout, {{0, s->screen}}, "ui screen");
  }
  s->vertices = grown(s->vertices, vertex_bytes, BUF_VERTEX, "ui vertices");
  s->indices = grown(s->indices, index_bytes, BUF_INDEX, "ui indices");
  return *s;
}

Renderer::Renderer(const Gpu& g) : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  m.gpu = g;
  const DevicePtr& d = g.device;
  m.screen_layout = create_layout(d, {bind(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, VK_SHADER_STAGE_VERTEX_BIT)}, "ui screen");
  m.texture_layout = create_layout(d,
                                   {bind(0, VK_DESCRIPTOR_TYPE_SAMPLER, VK_SHADER_STAGE_FRAGMENT_BIT),
                                    bind(1, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, VK_SHADER_STAGE_FRAGMENT_BIT)},
                                   "ui texture");
  RenderPipelineDesc pd;
  pd.label = "ui";
  pd.layout = create_pipeline_layout(d, {m.screen_layout, m.texture_layout}, "ui");
  pd.vs = shader(d, spv_ui_vs, "ui");
  pd.fs = shader(d, spv_ui_fs, "ui");
  pd.vertex_stride = sizeof(ImDrawVert);
  pd.attributes = {{0, VK_FORMAT_R32G32_SFLOAT, uint32_t(offsetof(ImDrawVert, pos))},
                   {1, VK_FORMAT_R32G32_SFLOAT, uint32_t(offsetof(ImDrawVert, uv))},
                   {2, VK_FORMAT_R8G8B8A8_UNORM, uint32_t(offsetof(ImDrawVert, col))}};
  pd.blend = Blend::Alpha;
  pd.color = VK_FORMAT_R8G8B8A8_UNORM;
  m.desc = pd;
  m.pipelines.emplace_back(pd.color, create_render_pipeline(d, pd));
  VkSamplerCreateInfo si{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  si.magFilter = si.minFilter = VK_FILTER_LINEAR;
  si.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  si.addressModeU = si.addressModeV = si.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  si.maxLod = 0;
  m.sampler = create_sampler(d, si, "ui");
}

Renderer::~Renderer() = default;

uint64_t Renderer::add(std::shared_ptr<View> view) {
  uint64_t h = next_++;
  textures_[h] = create_bind_group(impl_->gpu.device, impl_->texture_layout,
                                   {{0, nullptr, 0, VK_WHOLE_SIZE, nullptr, impl_->sampler}, {1, nullptr, 0, VK_WHOLE_SIZE, view}},
                                   "ui texture");
  return h;
}

bool Renderer::repoint(uint64_t handle, std::shared_ptr<View> view) {
  auto it = textures_.find(handle);
  if (it == textures_.end()) return false;
  // A new group: the old one may still be read by a frame in flight, which keeps it alive.
  it->second = create_bind_group(impl_->gpu.device, impl_->texture_layout,
                                 {{0, nullptr, 0, VK_WHOLE_SIZE, nullptr, impl_->sampler}, {1, nullptr, 0, VK_WHOLE_SIZE, view}},
                                 "ui texture");
  return true;
}

void Renderer::remove(uint64_t handle) { textures_.erase(handle); }

uint64_t Renderer::upload_rgba(uint32_t width, uint32_t height, std::span<const uint8_t> rgba) {
  if (width == 0 || height == 0) return 0;
  const uint64_t side = impl_->gpu.max_texture_side ? impl_->gpu.max_texture_side : 8192;
  if (width > side || height > side) return 0;
  const uint64_t bytes = uint64_t(width) * height * 4;
  if (rgba.size() < bytes) return 0;
  TextureDesc td;
  td.width = width;
  td.height = height;
  td.format = VK_FORMAT_R8G8B8A8_UNORM;
  td.use = TEX_BINDING | TEX_COPY_DST;
  td.label = "ui picture";
  td.overwritten = true;
  auto tex = create_texture(impl_->gpu.device, td);
  write_texture(tex, 0, 0, {0, 0}, {width, height}, rgba.first(bytes), width * 4, height);
  return add(create_view(tex, VK_IMAGE_VIEW_TYPE_2D));
}

void Renderer::upload_fonts() {
  ImGuiIO& io = ImGui::GetIO();
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  if (font_) remove(font_);
  font_ = pixels ? upload_rgba(uint32_t(w), uint32_t(h), {pixels, size_t(w) * size_t(h) * 4}) : 0;
  io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(font_)));
  // Commands carry their first vertex, so one list may pass 65,536 vertices.
  io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
}

void Renderer::draw(Encoder& enc, const std::shared_ptr<View>& target, const void* data,
                    std::array<float, 4> clear) {
  stats_ = {};
  Impl& m = *impl_;
  const auto* dd = static_cast<const ImDrawData*>(data);
  RenderPass pass = enc.begin_render("ui", {target, clear}, nullptr, 0);
  if (!target || !dd || !dd->Valid || dd->DisplaySize.x <= 0 || dd->DisplaySize.y <= 0 || dd->TotalVtxCount <= 0) return;

  // The lists' vertices and 16-bit indices copied as they are into one slot's buffers;
  // each command draws from its list's first index and vertex.
  static_assert(sizeof(ImDrawIdx) == 2, "the toolkit is built with 16-bit indices");
  // Sized from the lists themselves, which the copies below follow, not from the totals.
  uint64_t vertex_count = 0, index_count = 0;
  for (int l = 0; l < dd->CmdListsCount; ++l) {
    vertex_count += uint64_t(std::max(dd->CmdLists[l]->VtxBuffer.Size, 0));
    index_count += uint64_t(std::max(dd->CmdLists[l]->IdxBuffer.Size, 0));
  }
  const uint64_t vertex_bytes = vertex_count * sizeof(ImDrawVert), index_bytes = index_count * sizeof(ImDrawIdx);
  Slot spare;
  Slot& slot = m.slot(vertex_bytes, index_bytes, spare);
  if (!slot.vertices->mapped || !slot.indices->mapped || !slot.screen->mapped) return;
  auto* vout = static_cast<uint8_t*>(slot.vertices->mapped);
  auto* iout = static_cast<uint8_t*>(slot.indices->mapped);
  for (int l = 0; l < dd->CmdListsCount; ++l) {
    const ImDrawList* list = dd->CmdLists[l];
    const size_t vb = size_t(std::max(list->VtxBuffer.Size, 0)) * sizeof(ImDrawVert);
    const size_t ib = size_t(std::max(list->IdxBuffer.Size, 0)) * sizeof(ImDrawIdx);
    if (vb) std::memcpy(vout, list->VtxBuffer.Data, vb);
    if (ib) std::memcpy(iout, list->IdxBuffer.Data, ib);
    vout += vb;
    iout += ib;
  }
  stats_.vertices = vertex_count;
  stats_.indices = index_count;

  Screen s;
  s.scale[0] = 2.0f / dd->DisplaySize.x;
  s.scale[1] = 2.0f / dd->DisplaySize.y;
  s.translate[0] = -1.0f - dd->DisplayPos.x * s.scale[0];
  s.translate[1] = -1.0f - dd->DisplayPos.y * s.scale[1];
  std::memcpy(slot.screen->mapped, &s, sizeof s);

  const DevicePtr& d = m.gpu.device;
  const VkFormat format = target->texture->desc.format;
  auto pipeline = std::find_if(m.pipelines.begin(), m.pipelines.end(), [&](const auto& p) { return p.first == format; });
  if (pipeline == m.pipelines.end()) {
    RenderPipelineDesc pd = m.desc;
    pd.color = format;
    m.pipelines.emplace_back(format, create_render_pipeline(d, pd));
    pipeline = m.pipelines.end() - 1;
  }
  pass.set_pipeline(pipeline->second);
  pass.set_bind_group(0, slot.screen_group);
  pass.set_vertex_buffer(slot.vertices);
  pass.set_index_buffer(slot.indices, true);
  const ImVec2 off = dd->DisplayPos, sc = dd->FramebufferScale;
  uint64_t bound = 0, looked = 0;
  auto tex = textures_.end();  // the group of `looked`: commands mostly name the font atlas
  uint32_t first = 0;
  int32_t base = 0;
  for (int l = 0; l < dd->CmdListsCount; ++l) {
    const ImDrawList* list = dd->CmdLists[l];
    for (int c = 0; c < list->CmdBuffer.Size; ++c) {
      const ImDrawCmd& cmd = list->CmdBuffer[c];
      const uint32_t at = first + cmd.IdxOffset;
      if (cmd.UserCallback || cmd.ElemCount == 0) continue;  // no callbacks in this program
      float x0 = (cmd.ClipRect.x - off.x) * sc.x, y0 = (cmd.ClipRect.y - off.y) * sc.y;
      float x1 = (cmd.ClipRect.z - off.x) * sc.x, y1 = (cmd.ClipRect.w - off.y) * sc.y;
      auto id = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(cmd.TextureId));
      if (id != looked || tex == textures_.end()) {
        tex = textures_.find(id);
        looked = id;
      }
      if (x1 <= x0 || y1 <= y0 || tex == textures_.end()) {
        ++stats_.skipped;
        continue;
      }
      auto ix = [](float v) { return v <= -2e9f ? int32_t(-2000000000) : v >= 2e9f ? int32_t(2000000000) : int32_t(v); };
      int32_t sx = ix(x0), sy = ix(y0);
      pass.set_scissor(sx, sy, uint32_t(std::max<int64_t>(0, int64_t(ix(x1 + 0.5f)) - sx)),
                       uint32_t(std::max<int64_t>(0, int64_t(ix(y1 + 0.5f)) - sy)));
      if (bound != id) {
        pass.set_bind_group(1, tex->second);
        bound = id;
      }
      pass.draw_indexed(at, cmd.ElemCount, base + int32_t(cmd.VtxOffset));
      ++stats_.commands;
    }
    first += uint32_t(list->IdxBuffer.Size);
    base += list->VtxBuffer.Size;
  }
}

}  // namespace tesk_render::ui
