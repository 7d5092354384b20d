/*
 * Turns shader script text into definitions and derives render state from them. ShaderSet::load
 * collects the script paths of the mounted sources, reads them in sorted order and hands the text
 * to parse, which tokenizes it and gives one directive at a time to apply_shader or, inside an
 * inner brace, to apply_stage. Tokens and directive arguments are views, so the text and the token
 * list must live until parsing ends; the finished definitions own their strings. The derived state
 * is worked out from the parsed fields on each call, so it follows a change to those fields.
 */
#include "engines/q3/readers/shader.h"

#include <algorithm>
#include <cmath>

#include "core/log.h"
#include "core/text.h"
#include "readers/entities/entities.h"
#include "readers/pk3/pk3.h"

namespace tesk_bake::q3::shader {

namespace {

constexpr std::string_view LOG = "tesk_bake::q3";

std::string lc(std::string_view s) { return tesk::text::lower_ascii(s); }

// A word can never equal LINE_END, because the tokenizer cuts the text at newlines before it looks
// for words.
bool is_break(std::string_view t) { return t == LINE_END || t == "{" || t == "}"; }

std::optional<float> number(std::string_view s) { return tesk::text::parse_f32(s); }

// The arguments from `from` on (empty when there are fewer).
using Args = std::vector<std::string_view>;

// The result is a view into `args`, which must outlive it. The size test is needed because subspan
// with an offset past the end is undefined.
std::span<const std::string_view> after(const Args& args, size_t from) {
  if (from >= args.size()) return {};
  return std::span<const std::string_view>(args).subspan(from);
}

std::optional<std::string> lc_first(const Args& args) {
  if (args.empty()) return std::nullopt;
  return lc(args[0]);
}

// Appends the line without its comments to `kept`, and where each kept byte was in the
// line to `from`.
void strip_comments(std::string_view line, bool& in_block, std::string& kept, std::vector<size_t>& from) {
  size_t base = 0;
  auto keep = [&](size_t n) {
    kept.append(line.substr(0, n));
    for (size_t i = 0; i < n; ++i) from.push_back(base + i);
  };
  auto drop = [&](size_t n) {
    line.remove_prefix(n);
    base += n;
  };
  while (true) {
    if (in_block) {
      size_t end = line.find("*/");
      // The block stays open past this line: `in_block` is left true and the caller passes it in
      // again with the next line.
      if (end == std::string_view::npos) return;
      drop(end + 2);
      in_block = false;
      continue;
    }
    size_t slash = line.find("//");
    size_t block = line.find("/*");
    if (block == std::string_view::npos || (slash != std::string_view::npos && slash < block)) {
      keep(std::min(slash, line.size()));
      return;
    }
    keep(block);
    drop(block + 2);
    in_block = true;
  }
}

std::optional<tesk::Deform> deform_of(const Args& args) {
  if (args.empty()) return std::nullopt;
  std::string name = lc(args[0]);
  // floats gives 0 for a piece that is no number, so the size tests below count the pieces present
  // and do not prove that they were readable.
  std::vector<float> n = floats(after(args, 1));
  tesk::Deform d;
  if (name == "wave") {
    auto w = wave_of(after(args, 2));
    if (n.empty() || !w) return std::nullopt;
    d.kind = 0;
    d.wave = w;
    // The script gives a divisor and the deform keeps its reciprocal: 50 becomes 0.02. Zero cannot
    // be inverted and gets the fixed value 100.
    d.spread = n[0] == 0 ? 100.0f : 1.0f / n[0];
  } else if (name == "normal") {
    if (n.size() < 2) return std::nullopt;
    d.kind = 1;
    // Function 5 is the number wave_of gives for "noise". The line carries two numbers, which go
    // to the second and fourth number slots; the other two stay 0.
    d.wave = tesk::Wave{5, 0, n[0], 0, n[1]};
  } else if (name == "bulge") {
    if (n.size() < 3) return std::nullopt;
    d.kind = 2;
    d.bulge = {n[0], n[1], n[2]};
  } else if (name == "move") {
    // The three vector numbers take arguments 1 to 3, so the wave's function word is expected at
    // 4.
    auto w = wave_of(after(args, 4));
    if (n.size() < 3 || !w) return std::nullopt;
    d.kind = 3;
    d.vector = {n[0], n[1], n[2]};
    d.wave = w;
  } else if (name == "autosprite") {
    d.kind = 4;
  } else if (name == "autosprite2") {
    d.kind = 5;
  } else {
    return std::nullopt;
  }
  return d;
}

std::optional<tesk::TcMod> tcmod_of(const Args& args) {
  if (args.empty()) return std::nullopt;
  std::string name = lc(args[0]);
  std::vector<float> n = floats(after(args, 1));
  tesk::TcMod t;
  if (name == "scroll" || name == "scale") {
    if (n.size() < 2) return std::nullopt;
    t.kind = name == "scroll" ? 0 : 1;
    t.a = n[0];
    t.b = n[1];
  } else if (name == "rotate") {
    if (n.empty()) return std::nullopt;
    t.kind = 2;
    t.a = n[0];
  } else if (name == "turb") {
    if (n.size() < 4) return std::nullopt;
    t.kind = 3;
    t.wave = tesk::Wave{0, n[0], n[1], n[2], n[3]};
  } else if (name == "stretch") {
    auto w = wave_of(after(args, 1));
    if (!w) return std::nullopt;
    t.kind = 4;
    t.wave = w;
  } else if (name == "transform") {
    if (n.size() < 6) return std::nullopt;
    t.kind = 5;
    t.a = n[0];
    t.b = n[1];
    t.c = n[2];
    t.d = n[3];
    // The six numbers do not fit in `a` to `d`, so the last two travel in the first two number
    // slots of `wave`, whose function is unused padding here.
    t.wave = tesk::Wave{0, n[4], n[5], 0, 0};
  } else {
    return std::nullopt;
  }
  return t;
}

// No argument means no blending, while an unknown word or an unlisted pair falls through to Blend.
// A single word is read as a shorthand, two or more as a source and destination factor.
BlendFunc blend_of(const Args& args) {
  if (args.empty()) return BlendFunc::None;
  std::string a = lc(args[0]);
  if (args.size() == 1) {
    if (a == "add") return BlendFunc::Add;
    if (a == "filter") return BlendFunc::Filter;
    return BlendFunc::Blend;
  }
  std::string b = lc(args[1]);
  // Source times its alpha, added: the game's additive effects (flames, glows) whose
  // images carry no alpha would otherwise draw as opaque boxes.
  if ((a == "gl_one" || a == "gl_src_alpha") && b == "gl_one") return BlendFunc::Add;
  if (a == "gl_one" && b == "gl_zero") return BlendFunc::None;
  if ((a == "gl_zero" && b == "gl_src_color") || (a == "gl_dst_color" && b == "gl_zero") ||
      (a == "gl_dst_color" && b == "gl_one_minus_dst_alpha"))
    return BlendFunc::Filter;
  return BlendFunc::Blend;
}

std::optional<uint8_t> sort_of(const Args& args) {
  if (args.empty()) return std::nullopt;
  static const std::pair<std::string_view, uint8_t> NAMED[] = {
      {"portal", 1}, {"sky", 2},        {"opaque", 3},    {"decal", 4},   {"seethrough", 5},
      {"banner", 6}, {"underwater", 8}, {"additive", 9}, {"nearest", 16},
  };
  std::string a = lc(args[0]);
  for (auto [word, v] : NAMED)
    if (a == word) return v;
  auto f = number(args[0]);
  if (!f) return std::nullopt;
  // NaN has to be caught first: clamp would pass it through, and converting it to an integer is
  // undefined. The clamp does the same job for large values, so 300 gives 255 and 5.7 gives 5.
  if (std::isnan(*f)) return uint8_t{0};
  return static_cast<uint8_t>(std::clamp(*f, 0.0f, 255.0f));
}

void apply_shader(ShaderDef& d, const Directive& dir) {
  const std::string& k = dir.keyword;
  const auto& a = dir.args;
  if (k == "cull") {
    std::string v = a.empty() ? "" : lc(a[0]);
    // A missing or unknown word gives 0, the same as culling back faces.
    d.cull = (v == "none" || v == "twosided" || v == "disable") ? 1 : (v == "front" || v == "backsided") ? 2 : 0;
  } else if (k == "sort") {
    d.sort = sort_of(a);
  } else if (k == "fogparms") {
    auto n = floats(a);
    // Lone parentheses add no piece, so "( 1 0 0 ) 512" reads as 1, 0, 0, 512. With fewer than
    // four pieces an earlier fogparms value stays.
    if (n.size() >= 4) d.fog_parms = std::array<float, 4>{n[0], n[1], n[2], n[3]};
  } else if (k == "skyparms") {
    d.sky = true;
    // "-" stands for no box, and it also clears one set by an earlier skyparms line. The shader
    // still counts as sky.
    if (a.empty() || a[0] == "-") d.sky_box.reset();
    else d.sky_box = lc(a[0]);
    std::optional<float> h = a.size() > 1 ? number(a[1]) : std::nullopt;
    // A height that is missing or unreadable, such as "-", becomes 128, so `cloud_height` is 0
    // only without a skyparms line or when the script says 0.
    d.cloud_height = h ? *h : 128.0f;
  } else if (k == "nopicmip" || k == "nomipmaps") {
    d.no_mipmaps = true;
  } else if (k == "polygonoffset") {
    d.polygon_offset = true;
  } else if (k == "q3map_sun" || k == "q3map_sunext") {
    // Unlike floats, this drops words that are no number instead of reading them as 0, so later
    // numbers move up. Numbers past the sixth are ignored.
    std::vector<float> n;
    for (const auto& s : a)
      if (auto f = number(s)) n.push_back(*f);
    if (n.size() >= 6) d.sun = std::array<float, 6>{n[0], n[1], n[2], n[3], n[4], n[5]};
  } else if (k == "surfaceparm") {
    if (!a.empty()) d.surface_parms.insert(lc(a[0]));
  } else if (k == "deformvertexes") {
    d.has_deform = true;
    // The count and the flags cover every deformvertexes line, also those deform_of cannot read.
    // `deform` itself keeps the first readable one, and later ones do not replace it.
    d.deform_count += 1;
    if (!a.empty() && lc(a[0]).starts_with("autosprite")) d.autosprite = true;
    if (!d.deform) d.deform = deform_of(a);
  } else if (k == "qer_editorimage") {
    d.editor_image = lc_first(a);
  } else if (k == "q3map_lightimage") {
    d.light_image = lc_first(a);
  } else if (k == "q3map_surfacelight") {
    std::optional<float> f = a.empty() ? std::nullopt : number(a[0]);
    d.surface_light = f ? *f : 0.0f;
  }
}

void apply_stage(Stage& s, const Directive& dir) {
  const std::string& k = dir.keyword;
  const auto& a = dir.args;
  if (k == "map" || k == "clampmap") {
    s.map = lc_first(a);
  } else if (k == "animmap") {
    std::optional<float> f = a.empty() ? std::nullopt : number(a[0]);
    s.fps = f ? *f : 0.0f;
    s.frames.clear();
    // Argument 0 is the frame rate, so the images start at 1; those past the eighth are dropped.
    for (size_t i = 1; i < a.size() && s.frames.size() < 8; ++i) s.frames.push_back(lc(a[i]));
    if (s.frames.empty()) s.map.reset();
    else s.map = s.frames[0];
  } else if (k == "blendfunc") {
    s.blend = blend_of(a);
  } else if (k == "alphafunc") {
    std::string v = a.empty() ? "" : lc(a[0]);
    if (v == "gt0") s.alpha_func = tesk::AlphaFunc::Gt0;
    else if (v == "lt128") s.alpha_func = tesk::AlphaFunc::Lt128;
    else if (v == "ge128") s.alpha_func = tesk::AlphaFunc::Ge128;
    else s.alpha_func.reset();
  } else if (k == "depthfunc") {
    s.depth_equal = !a.empty() && entities::eq_ascii_nocase(a[0], "equal");
  } else if (k == "depthwrite") {
    s.depth_write = true;
  } else if (k == "rgbgen") {
    if (a.empty()) {
      s.identity = false;
      s.rgb_wave.reset();
      return;
    }
    std::string v = lc(a[0]);
    s.identity = v == "identity" || v == "identitylighting";
    // Any rgbgen line replaces the state of an earlier one: a word other than "wave", or a wave
    // with too few numbers, leaves no wave behind.
    s.rgb_wave = v == "wave" ? wave_of(after(a, 1)) : std::nullopt;
  } else if (k == "alphagen") {
    s.alpha_wave = (!a.empty() && lc(a[0]) == "wave") ? wave_of(after(a, 1)) : std::nullopt;
  } else if (k == "tcgen") {
    if (!a.empty() && entities::eq_ascii_nocase(a[0], "environment")) s.env_map = true;
  } else if (k == "tcmod") {
    // The mods are kept in script order, and an unreadable one is left out without disturbing the
    // rest.
    if (auto t = tcmod_of(a)) s.tcmods.push_back(*t);
  }
}

}  // namespace

// Works line by line and emits words, braces and one LINE_END per line: "map a.tga }" gives "map",
// "a.tga", "}", LINE_END. Since `joined` owns some words, a copy of the result would still view
// the strings of the one it was copied from.
Tokens tokenize(std::string_view text) {
  Tokens out;
  bool in_block = false;
  std::string kept;
  std::vector<size_t> kept_from;
  size_t at = 0;
  auto push = [&](std::string_view t) {
    // The test comes before the append, so a script of exactly MAX_SCRIPT_TOKENS tokens still
    // passes and one more sets `over`. A false return ends the whole scan.
    if (out.list.size() >= MAX_SCRIPT_TOKENS) {
      out.over = true;
      return false;
    }
    out.list.push_back(t);
    return true;
  };
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    std::string_view line;
    if (nl == std::string_view::npos) {
      line = text.substr(at);
      at = text.size();
    } else {
      line = text.substr(at, nl - at);
      at = nl + 1;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    // Most lines hold no block comment and their words are views into the script; a
    // line that has one is rebuilt without it, and a word that a comment split is kept
    // in `joined`.
    std::string_view rest = line;
    bool rebuilt = in_block || line.find("/*") != std::string_view::npos;
    if (rebuilt) {
      kept.clear();
      kept_from.clear();
      strip_comments(line, in_block, kept, kept_from);
      rest = kept;
    } else if (size_t slash = line.find("//"); slash != std::string_view::npos) {
      rest = line.substr(0, slash);
    }
    auto word = [&](size_t from, size_t to) {
      std::string_view w = rest.substr(from, to - from);
      if (!rebuilt) return push(w);
      // Whole in the line when its first and last bytes lie as far apart there.
      if (kept_from[to - 1] - kept_from[from] == to - 1 - from) return push(line.substr(kept_from[from], w.size()));
      // A deque does not move its elements when it grows at the end, so earlier views into
      // `joined` stay valid. In a vector, growth would move short strings and leave their views
      // dangling.
      out.joined.emplace_back(w);
      return push(out.joined.back());
    };
    size_t start = 0;
    for (size_t i = 0; i < rest.size();) {
      if (size_t w = entities::white_space_at(rest, i)) {
        if (i > start && !word(start, i)) return out;
        i += w;
        start = i;
        continue;
      }
      char c = rest[i];
      if (c == '{' || c == '}') {
        if (i > start && !word(start, i)) return out;
        // The brace token views a literal, not `rest`, which may be the reused buffer.
        if (!push(c == '{' ? std::string_view("{") : std::string_view("}"))) return out;
        start = ++i;
        continue;
      }
      ++i;
    }
    // A word that runs to the end of the line has met no white space or brace to close it.
    if (rest.size() > start && !word(start, rest.size())) return out;
    if (!push(LINE_END)) return out;
  }
  return out;
}

// `at` must be a valid index of a word; parse ensures this by handling breaks first. `next` points
// at the break itself, not past it, so the caller still sees a brace that ends the line.
Directive directive(std::span<const std::string_view> tokens, size_t at) {
  Directive d;
  d.keyword = lc(tokens[at]);
  size_t i = at + 1;
  while (i < tokens.size() && !is_break(tokens[i])) d.args.push_back(tokens[i++]);
  d.next = i;
  return d;
}

std::vector<float> floats(std::span<const std::string_view> args) {
  std::vector<float> out;
  for (std::string_view a : args) {
    size_t i = 0;
    // Empty pieces are skipped, so "(1" gives one number and "1)(2" gives two. `j` is clamped to
    // the size, which makes the last step end the loop.
    while (i <= a.size()) {
      size_t j = std::min(a.find_first_of("()", i), a.size());
      if (j > i) {
        auto f = number(a.substr(i, j - i));
        out.push_back(f ? *f : 0.0f);
      }
      i = j + 1;
    }
  }
  return out;
}

std::optional<tesk::Wave> wave_of(std::span<const std::string_view> args) {
  if (args.size() <= 4) return std::nullopt;
  std::string f = lc(args[0]);
  // Any other word, "sin" among them, gives function 0.
  uint8_t func = f == "triangle" ? 1 : f == "square" ? 2 : f == "sawtooth" ? 3 : f == "inversesawtooth" ? 4 : f == "noise" ? 5 : 0;
  std::vector<float> n = floats(args.subspan(1, 4));
  // Four arguments can still yield fewer than four numbers when one of them is a lone parenthesis.
  if (n.size() < 4) return std::nullopt;
  return tesk::Wave{func, n[0], n[1], n[2], n[3]};
}

std::vector<ShaderDef> parse(std::string_view text, bool* over) {
  if (over) *over = false;
  std::vector<ShaderDef> out;
  if (text.size() > MAX_SCRIPT_BYTES) {
    if (over) *over = true;
    return out;
  }
  Tokens tokens = tokenize(text);
  if (tokens.over) {
    if (over) *over = true;
    // The tokens before the cap are thrown away too, so a caller never gets part of an oversized
    // script.
    return out;
  }
  const std::vector<std::string_view>& tok = tokens.list;
  size_t i = 0;
  const size_t n = tok.size();
  while (i < n) {
    if (is_break(tok[i])) {
      ++i;
      continue;
    }
    std::string name = lc(tok[i]);
    size_t j = i + 1;
    while (j < n && tok[j] == LINE_END) ++j;
    // A word not followed by "{" is no name. The scan goes on at the token that follows, so "foo
    // bar {" drops "foo" and defines "bar".
    if (j >= n || tok[j] != "{") {
      i = j;
      continue;
    }
    ShaderDef d;
    d.name = std::move(name);
    size_t k = j + 1;
    bool closed = false;
    // The end of the text also ends the loop, so a definition without its closing brace is kept
    // with what was read.
    while (k < n && !closed) {
      std::string_view t = tok[k];
      if (t == LINE_END) {
        ++k;
      } else if (t == "}") {
        closed = true;
        ++k;
      } else if (t == "{") {
        Stage s;
        // Braces nested inside a stage are only counted. Their directives go to the same stage,
        // and the stage ends when the depth is back at 0.
        int depth = 1;
        ++k;
        while (k < n && depth > 0) {
          std::string_view u = tok[k];
          if (u == LINE_END) {
            ++k;
          } else if (u == "{") {
            ++depth;
            ++k;
          } else if (u == "}") {
            --depth;
            ++k;
          } else {
            Directive dir = directive(tok, k);
            apply_stage(s, dir);
            k = dir.next;
          }
        }
        d.stages.push_back(std::move(s));
      } else {
        Directive dir = directive(tok, k);
        apply_shader(d, dir);
        k = dir.next;
      }
    }
    out.push_back(std::move(d));
    i = k;
  }
  return out;
}

// ---- derived render state ----

bool Stage::textured() const { return map && *map != "$lightmap" && *map != "$whiteimage"; }

namespace {

// The first stage that is not a "$lightmap" or "$whiteimage" stage.
const Stage* representative(const ShaderDef& d, size_t* at = nullptr) {
  for (size_t i = 0; i < d.stages.size(); ++i) {
    // A stage with no map at all is accepted too, although textured() is false for it. `at` is
    // written only on success.
    if (!d.stages[i].map || d.stages[i].textured()) {
      if (at) *at = i;
      return &d.stages[i];
    }
  }
  return nullptr;
}

}  // namespace

tesk::BlendMode ShaderDef::blend_mode() const {
  size_t at = 0;
  const Stage* r = representative(*this, &at);
  if (!r) return tesk::BlendMode::Opaque;
  switch (r->blend) {
    case BlendFunc::None: return tesk::BlendMode::Opaque;
    case BlendFunc::Add: return tesk::BlendMode::Additive;
    case BlendFunc::Blend: return tesk::BlendMode::Alpha;
    // A filter stage at index 0 multiplies what lies behind the surface. Later, for example after
    // a "$lightmap" stage, it darkens what the shader itself has drawn, so the whole stays opaque.
    case BlendFunc::Filter: return at == 0 ? tesk::BlendMode::Multiply : tesk::BlendMode::Opaque;
  }
  return tesk::BlendMode::Opaque;
}

bool ShaderDef::depth_write() const {
  const Stage* r = representative(*this);
  return (r && r->depth_write) || blend_mode() == tesk::BlendMode::Opaque;
}

// Tries three passes, from strongest to weakest sign: an image named like the shader, then an
// unblended or filter stage that is no environment map, then any textured stage. The pointer goes
// into `stages` and dies when that vector changes.
const Stage* ShaderDef::diffuse_stage() const {
  for (const Stage& s : stages) {
    if (!s.textured()) continue;
    // Both sides are lower case, so a plain comparison works once the extension is cut:
    // "textures/a/b.tga" matches the shader "textures/a/b".
    std::string_view m = *s.map;
    if (size_t dot = m.rfind('.'); dot != std::string_view::npos) m = m.substr(0, dot);
    if (m == name) return &s;
  }
  for (const Stage& s : stages)
    if (s.textured() && (s.blend == BlendFunc::None || s.blend == BlendFunc::Filter) && !s.env_map) return &s;
  for (const Stage& s : stages)
    if (s.textured()) return &s;
  return nullptr;
}

tesk::MaterialKind ShaderDef::kind() const {
  tesk::MaterialKind k;
  tesk::BlendMode blend = blend_mode();
  bool dw = depth_write();
  const Stage* diffuse = diffuse_stage();
  const Stage* rep = representative(*this);
  // An explicit sort wins. The fallbacks use the numbers of sort_of's words: 4 decal, 3 opaque, 9
  // additive, 5 seethrough. Polygon offset is tested before opaque, or an opaque decal would get
  // 3.
  if (sort) k.sort = *sort;
  else if (polygon_offset) k.sort = 4;
  else if (blend == tesk::BlendMode::Opaque || dw) k.sort = 3;
  else if (blend == tesk::BlendMode::Additive) k.sort = 9;
  else k.sort = 5;
  k.blend = blend;
  k.depth_write = dw;
  // The stage that decides the blend is asked first, then the diffuse stage, and last the first
  // stage with any alpha test.
  if (rep && rep->alpha_func) {
    k.alpha_test = rep->alpha_func;
  } else if (diffuse && diffuse->alpha_func) {
    k.alpha_test = diffuse->alpha_func;
  } else {
    for (const Stage& s : stages)
      if (s.alpha_func) {
        k.alpha_test = s.alpha_func;
        break;
      }
  }
  k.two_sided = cull != 0;
  k.polygon_offset = polygon_offset;
  k.env_map = diffuse && diffuse->env_map;
  k.no_mips = no_mipmaps;
  k.sky = sky || surface_parms.count("sky") != 0;
  return k;
}

uint16_t ShaderDef::parms() const {
  static const std::pair<std::string_view, uint16_t> BITS[] = {
      {"metalsteps", tesk::PARM_METALSTEPS}, {"nolightmap", tesk::PARM_NOLIGHTMAP}, {"water", tesk::PARM_WATER},
      {"slick", tesk::PARM_SLICK},           {"lava", tesk::PARM_LAVA},             {"slime", tesk::PARM_SLIME},
      {"flesh", tesk::PARM_FLESH},           {"dust", tesk::PARM_DUST},             {"alphashadow", tesk::PARM_ALPHASHADOW},
  };
  uint16_t bits = 0;
  for (auto [word, bit] : BITS)
    if (surface_parms.count(std::string(word))) bits |= bit;
  return bits;
}

std::optional<std::string> ShaderDef::glow_map() const {
  if (blend_mode() != tesk::BlendMode::Opaque) return std::nullopt;
  const Stage* glow = nullptr;
  for (const Stage& s : stages)
    if (s.blend == BlendFunc::Add && s.textured()) {
      glow = &s;
      break;
    }
  if (!glow) return std::nullopt;
  const Stage* diffuse = diffuse_stage();
  // Compares image names, not stages, so an additive stage that repeats the diffuse image gives no
  // glow either. Later additive stages are not tried.
  if (diffuse && diffuse->map == glow->map) return std::nullopt;
  return glow->map;
}

// ---- the set of a mounted game ----

ShaderSet ShaderSet::load(const pk3::Vfs& vfs) {
  auto script = [](std::string_view p) { return p.starts_with("scripts/") && p.ends_with(".shader"); };
  std::vector<std::string> paths;
  for (const pk3::Source& s : vfs.sources) {
    if (auto* a = std::get_if<pk3::Archive>(&s)) {
      for (const auto& [key, e] : a->pk3->entries)
        if (script(key)) paths.push_back(key);
    } else {
      pk3::list(std::get<pk3::Dir>(s), script, paths);
    }
  }
  // unique removes only neighbouring duplicates, so it depends on the sort. A path held by several
  // sources is then read once, and the order no longer depends on how the sources list their
  // files.
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  ShaderSet set;
  for (const std::string& p : paths) {
    // A script past the byte cap is refused by the read itself, with a warning naming it.
    auto bytes = vfs.read(p, MAX_SCRIPT_BYTES);
    if (!bytes) continue;
    // The tokens view this local string, which may go at the end of the pass because the
    // definitions hold copies.
    std::string text = tesk::text::lossy_utf8(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    bool over = false;
    std::vector<ShaderDef> defs = parse(text, &over);
    if (over) {
      tesk::log::warn(LOG, "{}: past the {} byte or {} token cap of a shader script; skipped", p, MAX_SCRIPT_BYTES,
                      MAX_SCRIPT_TOKENS);
      continue;
    }
    for (ShaderDef& d : defs) {
      d.file = p;
      // The key is copied first because `d` is moved in the same call. A later definition replaces
      // an earlier one whole; their stages are not merged.
      std::string key = d.name;
      set.defs.insert_or_assign(std::move(key), std::move(d));
    }
    set.files.push_back(p);
  }
  return set;
}

// Null when the name is unknown. The pointer goes into `defs` and holds as long as that entry
// does.
const ShaderDef* ShaderSet::get(std::string_view name) const {
  auto it = defs.find(lc(name));
  return it == defs.end() ? nullptr : &it->second;
}

}  // namespace tesk_bake::q3::shader
