/*
 * Finds a Vulkan adapter, opens or adopts a device on it and wraps the result in a Gpu. The
 * headless path loads the Vulkan library, creates an instance, describes its adapters, picks one,
 * checks it against the minimum needs and then creates the device. The shared path takes handles
 * that a host already owns. Both end in finish, which adds the debug messenger and ties an idle
 * wait to the last Gpu copy. Selection and limit rules work on plain descriptions, apart from the
 * Vulkan calls, and device messages feed one process-wide error count.
 */
#include "gpu/gpu.h"

#include <dlfcn.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <mutex>

#include "core/error.h"
#include "core/log.h"
#include "core/text.h"
#include "gpu/vk.h"

namespace tesk_render::gpu {

// ---- errors ----

namespace {
// Relaxed ordering is enough, since the count guards no other data. It is atomic because debug
// callbacks can arrive on different threads.
std::atomic<uint64_t> g_errors{0};
}  // namespace

void report_error(std::string_view text) {
  g_errors.fetch_add(1, std::memory_order_relaxed);
  tesk::log::error("tesk_render::gpu", "GPU error: {}", text);
}

uint64_t error_count() { return g_errors.load(std::memory_order_relaxed); }

// ---- pure choices ----

bool meets(const Limits& o, const Limits& w) {
  // Larger is better for these limits except the last: a smaller uniform offset alignment is less
  // strict, so that comparison is reversed.
  return o.max_image_dimension_2d >= w.max_image_dimension_2d &&
         o.max_image_dimension_cube >= w.max_image_dimension_cube &&
         o.max_image_array_layers >= w.max_image_array_layers &&
         o.max_bound_descriptor_sets >= w.max_bound_descriptor_sets &&
         o.max_per_stage_samplers >= w.max_per_stage_samplers &&
         o.max_per_stage_sampled_images >= w.max_per_stage_sampled_images &&
         o.max_per_stage_uniform_buffers >= w.max_per_stage_uniform_buffers &&
         o.max_per_stage_storage_buffers >= w.max_per_stage_storage_buffers &&
         o.max_uniform_buffer_range >= w.max_uniform_buffer_range &&
         o.max_storage_buffer_range >= w.max_storage_buffer_range && o.max_buffer_size >= w.max_buffer_size &&
         o.max_vertex_input_bindings >= w.max_vertex_input_bindings &&
         o.max_vertex_input_attributes >= w.max_vertex_input_attributes &&
         o.max_color_attachments >= w.max_color_attachments &&
         o.max_compute_invocations >= w.max_compute_invocations &&
         o.min_uniform_buffer_offset_alignment <= w.min_uniform_buffer_offset_alignment;
}

// Builds the request from what the adapter reports, so it does not ask for more than was offered.
// Sizes and ranges for images and buffers are raised to the adapter's own values below.
DeviceDescriptor device_descriptor(const AdapterDesc& a) {
  DeviceDescriptor d;
  const Limits defaults;
  // One limit short of the defaults switches the whole set to the adapter's values, not just the
  // one that fell short.
  d.limits = meets(a.limits, defaults) ? defaults : a.limits;
  d.limits.max_image_dimension_2d = a.limits.max_image_dimension_2d;
  d.limits.max_image_array_layers = a.limits.max_image_array_layers;
  d.limits.max_uniform_buffer_range = a.limits.max_uniform_buffer_range;
  d.limits.max_storage_buffer_range = a.limits.max_storage_buffer_range;
  d.limits.max_buffer_size = a.limits.max_buffer_size;
  // Everything offered is taken: anisotropy and robust access make the samplers valid and
  // out-of-range shader reads defined.
  d.features = a.features;
  return d;
}

// Returns the first reason this adapter cannot be used, or nothing when it can.
std::optional<std::string> refusal(const AdapterDesc& a) {
  // Vulkan packs the major version into 7 bits from bit 22 and the minor into 10 bits from bit 12.
  // The value 4206592 unpacks to 1 and 3.
  uint32_t major = a.api_version >> 22 & 0x7f, minor = a.api_version >> 12 & 0x3ff;
  if (major < 1 || (major == 1 && minor < 3))
    return fmt::format("Vulkan 1.3 is needed, the adapter offers {}.{}", major, minor);
  if (!a.rgba16f_blend) return std::string("no RGBA16F colour target with blending");
  if (!a.d32_depth) return std::string("no D32 depth target");
  return std::nullopt;
}

// Takes the sequence length from the lead byte, lowers the code point and encodes it again. C3 89
// decodes to U+00C9, lowers to U+00E9 and is written as C3 A9. The result may differ in length
// from the input, so offsets in one do not apply to the other.
std::string lower(std::string_view s) {
  // Valid UTF-8 in, code points lowered one by one.
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = s[i];
    uint32_t cp = c;
    size_t n = 1;
    if (c >= 0xf0) {
      n = 4;
      cp = c & 0x07;
    } else if (c >= 0xe0) {
      n = 3;
      cp = c & 0x0f;
    } else if (c >= 0xc0) {
      n = 2;
      cp = c & 0x1f;
    }
    // A sequence cut off by the end of the string is shortened, which keeps the loop below from
    // reading past it.
    if (i + n > s.size()) n = s.size() - i;
    for (size_t k = 1; k < n; ++k) cp = cp << 6 | (uint8_t(s[i + k]) & 0x3f);
    i += n;
    // A stray continuation byte is no character and skips towlower, whose mapping depends on the
    // process locale.
    uint32_t l = n == 1 && cp >= 0x80 ? cp : uint32_t(std::towlower(wint_t(cp)));
    if (l < 0x80) {
      out += char(l);
    } else if (l < 0x800) {
      out += char(0xc0 | l >> 6);
      out += char(0x80 | (l & 0x3f));
    } else if (l < 0x10000) {
      out += char(0xe0 | l >> 12);
      out += char(0x80 | (l >> 6 & 0x3f));
      out += char(0x80 | (l & 0x3f));
    } else {
      out += char(0xf0 | l >> 18);
      out += char(0x80 | (l >> 12 & 0x3f));
      out += char(0x80 | (l >> 6 & 0x3f));
      out += char(0x80 | (l & 0x3f));
    }
  }
  return out;
}

// The returned index refers to the caller's span. A wanted name matches as a case-insensitive
// substring, and the first match wins whatever its kind, so a CPU driver can be picked by name
// even beside a discrete card.
size_t choose_adapter(std::span<const AdapterDesc> adapters, const std::optional<std::string>& wanted) {
  if (wanted) {
    std::string w = lower(*wanted);
    for (size_t i = 0; i < adapters.size(); ++i)
      if (lower(adapters[i].name).find(w) != std::string::npos) return i;
    tesk::fail("no GPU adapter is called {}", w);
  }
  // High performance first; a CPU driver only when nothing else is there.
  auto rank = [](AdapterKind k) {
    switch (k) {
      case AdapterKind::Discrete:
        return 0;
      case AdapterKind::Integrated:
        return 1;
      case AdapterKind::Virtual:
        return 2;
      case AdapterKind::Cpu:
        return 3;
      default:
        return 4;
    }
  };
  // Must come before the search, which starts from element 0.
  if (adapters.empty()) throw tesk::Error("no adapter was found").context("no GPU adapter");
  size_t best = 0;
  // The strict comparison keeps the earliest of equals: Integrated, Discrete, Discrete gives index
  // 1.
  for (size_t i = 1; i < adapters.size(); ++i)
    if (rank(adapters[i].kind) < rank(adapters[best].kind)) best = i;
  return best;
}

// No list means no restriction. Otherwise one trimmed entry must equal the word in any letter
// case: " Vulkan" in a list counts, while a longer word containing it does not. An empty list
// enables nothing.
bool backends_include_vulkan(const std::optional<std::string>& list) {
  if (!list) return true;
  std::string_view s = *list;
  while (true) {
    size_t comma = s.find(',');
    std::string_view part = s.substr(0, comma);
    while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
    while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
    // Tested before the end check, so the last entry is compared too.
    if (lower(part) == "vulkan") return true;
    if (comma == std::string_view::npos) return false;
    s.remove_prefix(comma + 1);
  }
}

namespace {

// Text that is not valid UTF-8 counts as unset, which gives lower the input it expects. The value
// is copied because a later change to the environment may invalidate the pointer from getenv.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !tesk::text::valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

}  // namespace

std::optional<std::string> adapter_env() { return env_text("TESK_GPU_ADAPTER"); }
std::optional<std::string> backends_env() { return env_text("TESK_GPU_BACKENDS"); }

// ---- Vulkan ----

// The loader is opened on first use and kept for the life of the process.
PFN_vkGetInstanceProcAddr loader() {
  static std::mutex m;
  static PFN_vkGetInstanceProcAddr gipa = nullptr;
  static std::string failure;
  // Held through the load, so two first callers cannot both open the library.
  std::lock_guard g(m);
  if (gipa) return gipa;
  // A failure is remembered, and later calls throw the same text without trying again.
  if (failure.empty()) {
    // The handle is not closed, because the function pointer taken from it must stay valid.
    void* h = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!h) {
      // dlerror may return null, hence the fallback text.
      const char* e = dlerror();
      failure = fmt::format("cannot load the Vulkan loader: {}", e ? e : "libvulkan.so.1 not found");
    } else {
      gipa = reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(h, "vkGetInstanceProcAddr"));
      if (!gipa) failure = "the Vulkan loader has no vkGetInstanceProcAddr";
    }
  }
  if (!gipa) throw tesk::Error(failure);
  return gipa;
}

namespace {

// Vulkan calls this for the messages selected in messenger_info. Returning VK_FALSE lets the call
// that raised the message carry on.
VKAPI_ATTR VkBool32 VKAPI_CALL on_message(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                          VkDebugUtilsMessageTypeFlagsEXT type,
                                          const VkDebugUtilsMessengerCallbackDataEXT* data, void*) {
  // The loader's notes on its own set-up (layers added through the environment) are not
  // errors of the device.
  if (type == VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT && severity < VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT &&
      data && data->pMessageIdName && std::string_view(data->pMessageIdName) == "Loader Message")
    return VK_FALSE;
  // Warnings and performance notes reach this point as well, so the error count covers more than
  // failed calls.
  report_error(data && data->pMessage ? data->pMessage : "(no message)");
  return VK_FALSE;
}

// Used twice: chained into instance creation, and again in finish for the lasting messenger.
// Sharing it keeps both on the same filters, which leave out verbose and info messages.
VkDebugUtilsMessengerCreateInfoEXT messenger_info() {
  VkDebugUtilsMessengerCreateInfoEXT mi{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
  mi.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
  mi.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                   VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
  mi.pfnUserCallback = on_message;
  return mi;
}

// The debug functions are looked up only when their extension is enabled on the instance. finish
// tests the messenger pointer to learn whether it may be used.
void load_instance(Fns& vk, VkInstance inst, bool debug) {
#define TESK_VK_LOAD(f) vk.f = reinterpret_cast<PFN_##f>(vk.vkGetInstanceProcAddr(inst, #f));
  TESK_VK_INSTANCE_FNS(TESK_VK_LOAD)
  if (debug) {
    TESK_VK_DEBUG_FNS(TESK_VK_LOAD)
  }
#undef TESK_VK_LOAD
}

}  // namespace

// Pointers fetched through vkGetDeviceProcAddr belong to this one device and must not be used with
// another. The instance functions have to be loaded first, since that lookup function is itself
// called here.
void load_device(Fns& vk, VkDevice dev) {
#define TESK_VK_LOAD(f) vk.f = reinterpret_cast<PFN_##f>(vk.vkGetDeviceProcAddr(dev, #f));
  TESK_VK_DEVICE_FNS(TESK_VK_LOAD)
#undef TESK_VK_LOAD
}

// handed_over is set once a Device has taken the handle. Until then, an exception on the way
// destroys the instance here.
Instance::~Instance() {
  if (instance && !handed_over) vk.vkDestroyInstance(instance, nullptr);
}

// Fills in with a new instance and its functions. A missing extension from the caller's list is an
// error, while the debug extension is optional and simply sets in.debug.
void open_instance(Instance& in, std::span<const char* const> extensions) {
  in.vk.vkGetInstanceProcAddr = loader();
  // Before an instance exists, only global commands such as these two can be looked up, with a
  // null instance.
  auto enum_ext = reinterpret_cast<PFN_vkEnumerateInstanceExtensionProperties>(
      in.vk.vkGetInstanceProcAddr(nullptr, "vkEnumerateInstanceExtensionProperties"));
  auto create = reinterpret_cast<PFN_vkCreateInstance>(in.vk.vkGetInstanceProcAddr(nullptr, "vkCreateInstance"));
  if (!create || !enum_ext) throw tesk::Error("the Vulkan loader is incomplete");
  uint32_t n = 0;
  // The usual Vulkan pair of calls: the first gives the count, the second fills the array.
  enum_ext(nullptr, &n, nullptr);
  std::vector<VkExtensionProperties> exts(n);
  enum_ext(nullptr, &n, exts.data());
  auto offered = [&](std::string_view name) {
    for (auto& e : exts)
      if (name == e.extensionName) return true;
    return false;
  };
  in.debug = offered(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
  std::vector<const char*> names;
  for (const char* e : extensions) {
    if (!offered(e)) throw tesk::Error(fmt::format("the Vulkan instance lacks {}", e));
    names.push_back(e);
  }
  if (in.debug) names.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.pApplicationName = "tesk";
  app.pEngineName = "tesk";
  app.apiVersion = VK_API_VERSION_1_3;
  auto mi = messenger_info();
  VkInstanceCreateInfo ci{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  ci.pApplicationInfo = &app;
  ci.enabledExtensionCount = uint32_t(names.size());
  ci.ppEnabledExtensionNames = names.data();
  // Chaining the messenger covers messages raised while the instance is being created, before a
  // messenger object can exist.
  if (in.debug) ci.pNext = &mi;
  VkResult r = create(&ci, nullptr, &in.instance);
  if (r != VK_SUCCESS) {
    // Clears the handle so that the destructor does not destroy an instance that was never
    // created.
    in.instance = VK_NULL_HANDLE;
    throw tesk::Error(fmt::format("vkCreateInstance: {}", result_name(r)));
  }
  load_instance(in.vk, in.instance, in.debug);
}

// Reads what selection and device creation need into a plain record that outlives the instance.
// Structures introduced with Vulkan 1.3 are chained only for adapters that report it.
AdapterDesc describe(const Fns& vk, VkPhysicalDevice p) {
  AdapterDesc a;
  VkPhysicalDeviceMaintenance3Properties m3{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_3_PROPERTIES};
  VkPhysicalDeviceMaintenance4Properties m4{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_4_PROPERTIES};
  VkPhysicalDeviceProperties2 props{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
  props.pNext = &m3;
  VkPhysicalDeviceProperties base;
  // The version must be known before the extended query, because it decides which structures may
  // be in the chain.
  vk.vkGetPhysicalDeviceProperties(p, &base);
  bool v13 = VK_API_VERSION_MINOR(base.apiVersion) >= 3 || VK_API_VERSION_MAJOR(base.apiVersion) > 1;
  if (v13) m3.pNext = &m4;
  vk.vkGetPhysicalDeviceProperties2(p, &props);
  const auto& pr = props.properties;
  a.name = pr.deviceName;
  a.api_version = pr.apiVersion;
  switch (pr.deviceType) {
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
      a.kind = AdapterKind::Integrated;
      break;
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
      a.kind = AdapterKind::Discrete;
      break;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU:
      a.kind = AdapterKind::Virtual;
      break;
    case VK_PHYSICAL_DEVICE_TYPE_CPU:
      a.kind = AdapterKind::Cpu;
      break;
    default:
      a.kind = AdapterKind::Other;
  }
  const auto& l = pr.limits;
  a.limits.max_image_dimension_2d = l.maxImageDimension2D;
  a.limits.max_image_dimension_cube = l.maxImageDimensionCube;
  a.limits.max_image_array_layers = l.maxImageArrayLayers;
  a.limits.max_bound_descriptor_sets = l.maxBoundDescriptorSets;
  a.limits.max_per_stage_samplers = l.maxPerStageDescriptorSamplers;
  a.limits.max_per_stage_sampled_images = l.maxPerStageDescriptorSampledImages;
  a.limits.max_per_stage_uniform_buffers = l.maxPerStageDescriptorUniformBuffers;
  a.limits.max_per_stage_storage_buffers = l.maxPerStageDescriptorStorageBuffers;
  a.limits.max_uniform_buffer_range = l.maxUniformBufferRange;
  a.limits.max_storage_buffer_range = l.maxStorageBufferRange;
  // Below 1.3 there is no separate buffer limit to read, so the allocation limit stands in. The
  // smaller of the two applies, since a buffer must also fit in one memory allocation.
  uint64_t max_buffer = v13 ? m4.maxBufferSize : m3.maxMemoryAllocationSize;
  a.limits.max_buffer_size = std::min<uint64_t>(m3.maxMemoryAllocationSize, max_buffer);
  a.limits.max_vertex_input_bindings = l.maxVertexInputBindings;
  a.limits.max_vertex_input_attributes = l.maxVertexInputAttributes;
  a.limits.max_color_attachments = l.maxColorAttachments;
  a.limits.max_compute_invocations = l.maxComputeWorkGroupInvocations;
  a.limits.min_uniform_buffer_offset_alignment = l.minUniformBufferOffsetAlignment;
  a.max_anisotropy = l.maxSamplerAnisotropy;

  VkPhysicalDeviceVulkan13Features f13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
  VkPhysicalDeviceFeatures2 f{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
  if (v13) f.pNext = &f13;
  vk.vkGetPhysicalDeviceFeatures2(p, &f);
  a.features.bc = f.features.textureCompressionBC;
  a.features.lines = f.features.fillModeNonSolid;
  a.features.anisotropy = f.features.samplerAnisotropy;
  a.features.full_draw_index = f.features.fullDrawIndexUint32;
  a.features.robust_buffers = f.features.robustBufferAccess;
  // f13 is filled only on 1.3 or newer, so the version is tested before its field is used.
  a.features.robust_images = v13 && f13.robustImageAccess;

  VkFormatProperties fp;
  vk.vkGetPhysicalDeviceFormatProperties(p, VK_FORMAT_R16G16B16A16_SFLOAT, &fp);
  // Linear filtering is required along with blending, which the field's name does not say.
  a.rgba16f_blend = (fp.optimalTilingFeatures & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BLEND_BIT) &&
                    (fp.optimalTilingFeatures & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT);
  vk.vkGetPhysicalDeviceFormatProperties(p, VK_FORMAT_D32_SFLOAT, &fp);
  a.d32_depth = fp.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT;
  return a;
}

std::vector<VkPhysicalDevice> physical_devices(const Instance& in) {
  uint32_t n = 0;
  VkResult r = in.vk.vkEnumeratePhysicalDevices(in.instance, &n, nullptr);
  std::vector<VkPhysicalDevice> out(n);
  // Skipped when the count is zero, leaving an empty list rather than an error.
  if (r == VK_SUCCESS && n) r = in.vk.vkEnumeratePhysicalDevices(in.instance, &n, out.data());
  // VK_INCOMPLETE means a device appeared between the two calls. The devices that were returned
  // are still usable.
  if (r != VK_SUCCESS && r != VK_INCOMPLETE) throw tesk::Error(fmt::format("vkEnumeratePhysicalDevices: {}", result_name(r)));
  // The second call may write fewer handles than the first announced, so the unused tail is
  // dropped.
  out.resize(n);
  return out;
}

// Picks the first family that offers both graphics and compute, as a single queue does all the
// work. The optional also predicate adds a condition and is asked only about families that passed
// the first test. UINT32_MAX means none fits.
uint32_t queue_family(const Fns& vk, VkPhysicalDevice p, const std::function<bool(uint32_t)>& also) {
  uint32_t nf = 0;
  vk.vkGetPhysicalDeviceQueueFamilyProperties(p, &nf, nullptr);
  std::vector<VkQueueFamilyProperties> fams(nf);
  vk.vkGetPhysicalDeviceQueueFamilyProperties(p, &nf, fams.data());
  for (uint32_t f = 0; f < nf; ++f)
    if ((fams[f].queueFlags & (VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT)) ==
            (VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT) &&
        (!also || also(f)))
      return f;
  return UINT32_MAX;
}

// Requires a family index from queue_family, not its UINT32_MAX answer. The caller owns the
// returned device.
VkDevice create_device(const Fns& vk, VkPhysicalDevice p, const DeviceDescriptor& desc, uint32_t family,
                       std::span<const char* const> extensions) {
  // Passed by address, so it must stay alive until vkCreateDevice returns.
  float priority = 1;
  VkDeviceQueueCreateInfo qi{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  qi.queueFamilyIndex = family;
  qi.queueCount = 1;
  qi.pQueuePriorities = &priority;
  VkPhysicalDeviceVulkan13Features f13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
  // Dynamic rendering is requested unconditionally, while the other features follow the
  // descriptor. It is part of Vulkan 1.3, which refusal checks earlier on the headless path.
  f13.dynamicRendering = VK_TRUE;
  f13.robustImageAccess = desc.features.robust_images;
  VkPhysicalDeviceFeatures2 f{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
  f.pNext = &f13;
  f.features.textureCompressionBC = desc.features.bc;
  f.features.fillModeNonSolid = desc.features.lines;
  f.features.samplerAnisotropy = desc.features.anisotropy;
  f.features.fullDrawIndexUint32 = desc.features.full_draw_index;
  f.features.robustBufferAccess = desc.features.robust_buffers;
  VkDeviceCreateInfo di{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  di.pNext = &f;
  di.queueCreateInfoCount = 1;
  di.pQueueCreateInfos = &qi;
  di.enabledExtensionCount = uint32_t(extensions.size());
  di.ppEnabledExtensionNames = extensions.data();
  VkDevice dev = VK_NULL_HANDLE;
  VkResult r = vk.vkCreateDevice(p, &di, nullptr, &dev);
  if (r != VK_SUCCESS) throw tesk::Error(fmt::format("vkCreateDevice: {}", result_name(r)));
  return dev;
}

namespace {

// Holds the device record for every `Gpu` copy; when the last one goes, pending work is
// flushed so that nothing waits on a submission that never comes.
struct Flusher {
  std::shared_ptr<Device> core;
  ~Flusher() {
    // A destructor must not let an exception out, which would end the process, so a failed wait is
    // reported instead. The core member is released after this body, so the device record is still
    // alive during the wait.
    try {
      wait_idle(core);
    } catch (const std::exception& e) {
      report_error(e.what());
    }
  }
};

// Last step of both ways to get a Gpu. It expects the instance, physical device, descriptor and
// instance functions to be set in core already.
Gpu finish(std::shared_ptr<Device> core, std::string name) {
  core->self = core;
  Device& d = *core;
  if (d.vk.vkCreateDebugUtilsMessengerEXT) {
    auto mi = messenger_info();
    // A messenger is only a diagnostic aid, so failing to create one leaves it null and the device
    // goes on.
    if (d.vk.vkCreateDebugUtilsMessengerEXT(d.instance, &mi, nullptr, &d.messenger) != VK_SUCCESS)
      d.messenger = VK_NULL_HANDLE;
  }
  d.vk.vkGetPhysicalDeviceMemoryProperties(d.physical, &d.memory);
  VkPhysicalDeviceProperties pr;
  d.vk.vkGetPhysicalDeviceProperties(d.physical, &pr);
  d.max_anisotropy = pr.limits.maxSamplerAnisotropy;
  Gpu g;
  g.adapter_name = std::move(name);
  g.bc_textures = d.descriptor.features.bc;
  // Set for CPU drivers even when they offer BC formats, so it is independent of bc_textures.
  g.decode_bc = pr.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;
  g.max_texture_side = uint32_t(std::min<uint64_t>(d.descriptor.limits.max_image_dimension_2d, UINT32_MAX));
  auto holder = std::make_shared<Flusher>();
  holder->core = core;
  // The aliasing constructor makes the pointer lead to the Device while the reference count
  // belongs to the Flusher. The idle wait therefore runs when the last Gpu copy goes, even if
  // something else still holds core directly.
  g.device = std::shared_ptr<Device>(holder, core.get());
  return g;
}

}  // namespace

// A Gpu without a device answers false instead of dereferencing null.
bool Gpu::lines() const { return device && device->descriptor.features.lines; }

Gpu Gpu::shared(const External& ext, std::string adapter_name) {
  auto core = std::make_shared<Device>();
  Device& d = *core;
  d.vk.vkGetInstanceProcAddr = reinterpret_cast<PFN_vkGetInstanceProcAddr>(ext.get_instance_proc_addr);
  d.instance = static_cast<VkInstance>(ext.instance);
  d.physical = static_cast<VkPhysicalDevice>(ext.physical_device);
  d.device = static_cast<VkDevice>(ext.device);
  d.queue = static_cast<VkQueue>(ext.queue);
  d.family = ext.queue_family;
  d.descriptor = ext.descriptor;
  d.owns = false;
  // Instance functions come first, since load_device looks its own up through one of them.
  load_instance(d.vk, d.instance, ext.debug_utils);
  load_device(d.vk, d.device);
  return finish(std::move(core), std::move(adapter_name));
}

// Opens a device with no window and no extra extensions. Until the hand-over below, the local
// Instance owns the Vulkan instance and cleans it up on every throw.
Gpu Gpu::headless() {
  auto backends = backends_env();
  auto wanted = adapter_env();
  Instance in;
  std::vector<VkPhysicalDevice> phys;
  std::vector<AdapterDesc> descs;
  if (backends_include_vulkan(backends)) {
    tesk::with_context("no GPU adapter", [&] {
      open_instance(in, {});
      phys = physical_devices(in);
    });
    // Built in the order of phys, so one index serves both lists.
    for (auto p : phys) descs.push_back(describe(in.vk, p));
  }
  // With a wanted name, an empty list goes on to choose_adapter instead, whose message names the
  // adapter asked for.
  if (descs.empty() && !wanted)
    throw tesk::Error(backends_include_vulkan(backends) ? "no adapter was found"
                                                        : "no backend is enabled by TESK_GPU_BACKENDS")
        .context("no GPU adapter");
  size_t i = choose_adapter(descs, wanted);
  const AdapterDesc& a = descs[i];
  // Checked after the choice, so an unsuitable adapter is an error and the next best one is not
  // tried.
  if (auto why = refusal(a)) throw tesk::Error(*why).context("the GPU refused a device");
  DeviceDescriptor desc = device_descriptor(a);

  const uint32_t family = queue_family(in.vk, phys[i]);
  if (family == UINT32_MAX)
    throw tesk::Error("no queue draws and computes").context("the GPU refused a device");
  VkDevice dev = tesk::with_context("the GPU refused a device", [&] { return create_device(in.vk, phys[i], desc, family, {}); });

  auto core = std::make_shared<Device>();
  Device& d = *core;
  d.vk = in.vk;
  d.instance = in.instance;
  // From here the Device record is responsible for the instance. Without this flag, the local
  // destructor would destroy it while the Gpu still uses it.
  in.handed_over = true;
  d.physical = phys[i];
  d.device = dev;
  d.family = family;
  d.descriptor = desc;
  d.owns = true;
  load_device(d.vk, dev);
  d.vk.vkGetDeviceQueue(dev, family, 0, &d.queue);
  return finish(std::move(core), a.name);
}

// Lists the adapters without reading the environment settings or applying refusal, so unusable
// ones appear too. The instance ends with this call, and only the descriptions remain.
std::vector<AdapterDesc> describe_adapters() {
  Instance in;
  open_instance(in, {});
  std::vector<AdapterDesc> out;
  for (auto p : physical_devices(in)) out.push_back(describe(in.vk, p));
  return out;
}

}  // namespace tesk_render::gpu
