/*
 * Checks a FlatBuffer against a binary schema, without generated accessors for the buffer's own
 * types. The schema is first compiled into plain arrays of objects, fields and unions, cached by
 * its address. A `Walker` then starts at the root offset and recurses through tables, vectors,
 * strings and unions, checking bounds before it loads and counting tables and bytes against
 * limits; a failure throws with the path walked so far. Long vectors of tables are split over the
 * pool and their counts merged afterwards. The `peek_*` functions stand apart: they follow single
 * offsets through a callback and give none instead of throwing.
 */
#include "core/fbverify.h"

#include <flatbuffers/reflection_generated.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/cursor.h"
#include "core/error.h"
#include "core/pool.h"
#include "core/text.h"

namespace tesk::fbv {
namespace {

using reflection::BaseType;

// Bounds the recursion of `table`, so a deeply nested buffer ends in an error and not in an
// exhausted stack.
constexpr size_t MAX_DEPTH = 64;

// Gives 0 for a type that is not a scalar; `table` and `vector_at` take that zero as the sign to
// look at the type more closely.
size_t scalar_size(BaseType t) {
  switch (t) {
    case BaseType::UType:
    case BaseType::Bool:
    case BaseType::Byte:
    case BaseType::UByte: return 1;
    case BaseType::Short:
    case BaseType::UShort: return 2;
    case BaseType::Int:
    case BaseType::UInt:
    case BaseType::Float: return 4;
    case BaseType::Long:
    case BaseType::ULong:
    case BaseType::Double: return 8;
    default: return 0;
  }
}

// The schema boiled down to what the walk needs, built once per embedded schema.
struct FieldInfo {
  std::string name;
  // Byte offset of the field's slot within a vtable, not its id: two 16-bit header words come
  // first, so slots lie at 4, 6, 8 and so on.
  uint16_t voff = 0;
  BaseType base = BaseType::None;
  BaseType element = BaseType::None;
  int index = -1;          // object or enum index
  bool required = false;
  int type_field = -1;     // unions: position of the `<name>_type` field in `fields`
};

struct UnionInfo {
  // Union member code -> object index (tables only); -1 for codes that are not members.
  std::vector<int> members;
};

struct ObjectInfo {
  std::string name;
  bool is_struct = false;
  size_t bytesize = 0;
  size_t minalign = 1;
  std::vector<FieldInfo> fields;
};

struct Compiled {
  std::vector<ObjectInfo> objects;
  std::vector<UnionInfo> unions;  // by enum index
  // Index into `objects`; `compile` throws rather than return with -1 here.
  int root = -1;
};

// Objects and enums keep the schema's order, because the indexes stored in `FieldInfo`,
// `UnionInfo` and `root` are the schema's own. The schema is verified first since the reflection
// accessors do no bounds checks; a bad one is a `Fault`, as it is embedded in the program and not
// input.
Compiled compile(const uint8_t* bfbs, size_t size) {
  flatbuffers::Verifier v(bfbs, size);
  if (!reflection::VerifySchemaBuffer(v)) throw Fault("embedded schema does not verify");
  const reflection::Schema* s = reflection::GetSchema(bfbs);
  Compiled c;
  const auto* objs = s->objects();
  for (flatbuffers::uoffset_t i = 0; i < objs->size(); ++i) {
    const reflection::Object* o = objs->Get(i);
    ObjectInfo info;
    info.name = o->name()->str();
    // Error paths start with the bare type name: "a.b.Level" becomes "Level".
    if (auto dot = info.name.rfind('.'); dot != std::string::npos) info.name.erase(0, dot + 1);
    info.is_struct = o->is_struct();
    info.bytesize = static_cast<size_t>(o->bytesize());
    info.minalign = static_cast<size_t>(std::max(1, o->minalign()));
    for (const reflection::Field* f : *o->fields()) {
      FieldInfo fi;
      fi.name = f->name()->str();
      fi.voff = f->offset();
      fi.base = f->type()->base_type();
      fi.element = f->type()->element();
      fi.index = f->type()->index();
      fi.required = f->required();
      info.fields.push_back(std::move(fi));
    }
    // Order by vtable slot so paths and first errors follow the field order.
    std::sort(info.fields.begin(), info.fields.end(),
              [](const FieldInfo& a, const FieldInfo& b) { return a.voff < b.voff; });
    // This has to follow the sort, since `type_field` is a position in `fields` and sorting would
    // leave it pointing at another field.
    for (FieldInfo& f : info.fields) {
      bool is_union = f.base == BaseType::Union ||
                      (f.base == BaseType::Vector && f.element == BaseType::Union);
      if (!is_union) continue;
      for (size_t k = 0; k < info.fields.size(); ++k)
        if (info.fields[k].name == f.name + "_type") f.type_field = static_cast<int>(k);
    }
    c.objects.push_back(std::move(info));
  }
  const auto* enums = s->enums();
  c.unions.resize(enums->size());
  for (flatbuffers::uoffset_t i = 0; i < enums->size(); ++i) {
    const reflection::Enum* e = enums->Get(i);
    if (!e->is_union()) continue;
    UnionInfo& u = c.unions[i];
    for (const reflection::EnumVal* ev : *e->values()) {
      int64_t code = ev->value();
      // Code 0 is NONE, and a code is stored in one byte, so others cannot name a member. With
      // members 1 and 3 the array has four entries, and entries 0 and 2 stay -1.
      if (code <= 0 || code > 255) continue;
      if (u.members.size() <= static_cast<size_t>(code)) u.members.resize(code + 1, -1);
      const reflection::Type* ut = ev->union_type();
      if (ut && ut->base_type() == BaseType::Obj) u.members[code] = ut->index();
    }
  }
  if (s->root_table()) {
    // The accessors return pointers into the schema itself, so the root's index is found by
    // comparing addresses.
    for (size_t i = 0; i < objs->size(); ++i)
      if (objs->Get(i) == s->root_table()) c.root = static_cast<int>(i);
  }
  if (c.root < 0) throw Fault("embedded schema has no root table");
  return c;
}

// The lock is held while compiling, so two threads asking for the same schema compile it once. If
// `compile` throws, the slot stays null and the next call tries again. Entries are not erased, so
// the returned reference stays good after the lock is released.
const Compiled& compiled_for(const uint8_t* bfbs, size_t size) {
  static std::mutex mu;
  static std::unordered_map<const uint8_t*, std::unique_ptr<Compiled>> cache;
  std::lock_guard<std::mutex> g(mu);
  auto& slot = cache[bfbs];
  if (!slot) slot = std::make_unique<Compiled>(compile(bfbs, size));
  return *slot;
}

// The walk met a hole's bytes other than as the one vector body that fills it.
struct HoleMet {};

class Walker {
 public:
  // The limits grow with the buffer but have a floor for small ones: 400 B allows 400 / 4 + 1024 =
  // 1124 tables and, as 2 * 400 is under it, 65536 B of apparent size.
  Walker(const Compiled& c, std::span<const uint8_t> buf, std::span<const Hole> holes = {})
      : c_(c), buf_(buf.data()), len_(buf.size()), holes_(holes), hole_used_(holes.size(), false),
        max_tables_(buf.size() / 4 + 1024),
        max_apparent_(std::max<size_t>(2 * buf.size(), 65536)) {}

  // The buffer must be non-null and the schema must have a root; the callers and `compile` see to
  // both. The root's type name is pushed as the first step, so later errors read like
  // "Level.items[3].name".
  void run() {
    range(0, 4, 4);
    uint32_t root = load_le<uint32_t>(buf_);
    path_.push_back({&c_.objects[c_.root].name, 0});
    table(root, c_.root);
  }

 private:
  [[noreturn]] void bad(std::string what) const {
    std::string where;
    for (const Step& st : path_) {
      if (st.name) {
        if (!where.empty()) where += '.';
        where += *st.name;
      } else {
        where += fmt::format("[{}]", st.index);
      }
    }
    fail("invalid flatbuffer: {} at {}", what, where.empty() ? "root" : where);
  }

  // Every range the walk accepts counts toward the apparent size, which bounds the
  // work a buffer with shared or overlapping offsets can cause.
  void range(size_t pos, size_t size, size_t align) {
    inside(pos, size, align);
    apparent_ += size;
    if (apparent_ > max_apparent_) bad(fmt::format("apparent size over {} B", max_apparent_));
  }

  // Bounds and alignment alone. A table's inline body and its vtable header are
  // checked here without counting: the fields inside them count one by one, and
  // counting the body as well would put a writer's own buffers of many small tables
  // with shared vtables over the limit.
  void inside(size_t pos, size_t size, size_t align) {
    if (align > 1 && pos % align != 0) bad(fmt::format("unaligned {} B value at {}", size, pos));
    // Written as a subtraction after `pos` is known to be within the buffer, so that a huge `size`
    // cannot wrap `pos + size` round to a small number.
    if (pos > len_ || size > len_ - pos) bad(fmt::format("range {}..+{} outside the {} B buffer", pos, size, len_));
    if (!holes_.empty()) clear_of_holes(pos, size, false);
  }

  // A range whose bytes are read must miss every hole; the body of a vector of
  // scalars or structs (`body`) may fill one exactly, once.
  void clear_of_holes(size_t pos, size_t size, bool body) {
    if (size == 0) return;
    // Finds the first hole that ends after `pos`, by stepping back from the first one that starts
    // after it. With a hole at 100 of 50 B, a range at 120 steps back to it and overlaps; a range
    // of 4 B at 96 ends at 100 and is clear.
    auto h = std::upper_bound(holes_.begin(), holes_.end(), pos, [](size_t v, const Hole& x) { return v < x.at; });
    if (h != holes_.begin() && std::prev(h)->at + std::prev(h)->n > pos) --h;
    if (h == holes_.end() || h->at >= pos + size || h->n == 0) return;
    const size_t i = static_cast<size_t>(h - holes_.begin());
    // A second vector over the same hole fails this test and ends in `HoleMet`, as does one that
    // covers it only in part.
    if (body && h->at == pos && h->n == size && !hole_used_[i]) {
      hole_used_[i] = true;
      return;
    }
    throw HoleMet{};
  }

  // The bounds of a vector body whose bytes the walk does not read.
  void body_range(size_t pos, size_t size, size_t align) {
    if (align > 1 && pos % align != 0) bad(fmt::format("unaligned {} B value at {}", size, pos));
    if (pos > len_ || size > len_ - pos) bad(fmt::format("range {}..+{} outside the {} B buffer", pos, size, len_));
    if (!holes_.empty()) clear_of_holes(pos, size, true);
    apparent_ += size;
    if (apparent_ > max_apparent_) bad(fmt::format("apparent size over {} B", max_apparent_));
  }

  // Offsets are relative to where they are stored and unsigned, so they cannot lead backwards: 12
  // stored at 40 gives 52. A target equal to the buffer's length passes here and is refused when
  // the caller checks the range it wants to read there.
  size_t follow(size_t at) {
    range(at, 4, 4);
    uint32_t off = load_le<uint32_t>(buf_ + at);
    size_t target = at + off;
    if (target < at || target > len_) bad(fmt::format("offset {} at {} leaves the buffer", off, at));
    return target;
  }

  void string_at(size_t pos) {
    range(pos, 4, 4);
    uint32_t n = load_le<uint32_t>(buf_ + pos);
    // The length is widened before adding the terminator, so 0xFFFFFFFF does not wrap to an empty
    // range. For "abc" at `pos`, four bytes are checked from `pos + 4` and the zero is expected at
    // `pos + 7`.
    range(pos + 4, static_cast<size_t>(n) + 1, 1);
    if (buf_[pos + 4 + n] != 0) bad("string without its terminator");
    std::string_view s(reinterpret_cast<const char*>(buf_ + pos + 4), n);
    if (!text::valid_utf8(s)) bad("string is not valid UTF-8");
  }

  // Checks the table's vtable first, then each field the schema knows, in slot order. Slots the
  // schema does not know are ignored. `depth_` and `path_` are restored only on a normal return;
  // after a throw the walker is not used further.
  void table(size_t t, int obj) {
    if (++depth_ > MAX_DEPTH) bad(fmt::format("tables nested deeper than {}", MAX_DEPTH));
    if (++tables_ > max_tables_) bad(fmt::format("more than {} tables", max_tables_));
    range(t, 4, 4);
    int32_t soff = load_le<int32_t>(buf_ + t);
    // The vtable offset is signed and subtracted, so the vtable may lie on either side: for a
    // table at 100, 12 gives 88 and -20 gives 120. The sum is done in 64 bits so that a negative
    // result can be seen.
    int64_t vt64 = static_cast<int64_t>(t) - soff;
    if (vt64 < 0 || static_cast<uint64_t>(vt64) > len_) bad("vtable outside the buffer");
    size_t vt = static_cast<size_t>(vt64);
    // The header is checked alone first, because the vtable's full size has to be read from it.
    inside(vt, 4, 2);
    uint16_t vsize = load_le<uint16_t>(buf_ + vt);
    uint16_t tsize = load_le<uint16_t>(buf_ + vt + 2);
    if (vsize < 4 || vsize % 2) bad(fmt::format("vtable of {} B", vsize));
    range(vt, vsize, 2);
    inside(t, tsize, 1);

    const ObjectInfo& o = c_.objects[obj];
    // Gives the field's position in the buffer, or 0 for an absent one. A vtable may be shorter
    // than the schema: one of 8 B has slots at 4 and 6, so a field at 8 counts as absent and
    // nothing past the vtable is read.
    auto field_pos = [&](const FieldInfo& f) -> size_t {
      if (f.voff + 2u > vsize) return 0;
      uint16_t fo = load_le<uint16_t>(buf_ + vt + f.voff);
      return fo ? t + fo : 0;
    };
    for (const FieldInfo& f : o.fields) {
      size_t p = field_pos(f);
      path_.push_back({&f.name, 0});
      if (!p) {
        if (f.required) bad("required field is missing");
        // A type without a value is refused here; an absent type, or type 0, without a value is
        // simply an unset union.
        if (f.base == BaseType::Union && f.type_field >= 0) {
          size_t tp = field_pos(o.fields[f.type_field]);
          if (tp) {
            range(tp, 1, 1);
            if (buf_[tp] != 0) bad(fmt::format("union of type {} without its value", buf_[tp]));
          }
        }
        path_.pop_back();
        continue;
      }
      // A union's type field is a scalar as well, so it is checked here as a field of its own
      // besides being read along with the union.
      if (size_t sz = scalar_size(f.base)) {
        range(p, sz, sz);
      } else {
        switch (f.base) {
          case BaseType::String: string_at(follow(p)); break;
          case BaseType::Obj: {
            const ObjectInfo& sub = c_.objects[f.index];
            // A struct lies inline in the table and holds no offsets, so its range is all there is
            // to check; a table is reached through an offset.
            if (sub.is_struct) range(p, sub.bytesize, sub.minalign);
            else table(follow(p), f.index);
            break;
          }
          case BaseType::Vector: vector_at(follow(p), f, o, field_pos); break;
          case BaseType::Union: {
            uint8_t code = 0;
            if (f.type_field >= 0) {
              size_t tp = field_pos(o.fields[f.type_field]);
              if (tp) {
                range(tp, 1, 1);
                code = buf_[tp];
              }
            }
            union_value(follow(p), f.index, code);
            break;
          }
          case BaseType::Array: break;  // only inside structs, checked with them
          default: bad("field of an unknown type");
        }
      }
      path_.pop_back();
    }
    --depth_;
  }

  // A type the schema does not know (0 included) passes with its value unexamined: the
  // section readers refuse it with messages of their own.
  void union_value(size_t target, int enum_index, uint8_t code) {
    const UnionInfo& u = c_.unions.at(enum_index);
    if (code == 0 || code >= u.members.size() || u.members[code] < 0) return;
    table(target, u.members[code]);
  }

  // `field_pos` is the lookup of the table that owns the vector; a vector of unions needs it to
  // find its sibling vector of types.
  template <typename FieldPos>
  void vector_at(size_t v, const FieldInfo& f, const ObjectInfo& o, FieldPos& field_pos) {
    range(v, 4, 4);
    uint32_t n = load_le<uint32_t>(buf_ + v);
    size_t body = v + 4;
    size_t elem = scalar_size(f.element);
    size_t align = elem;
    bool tables = false;
    if (f.element == BaseType::String || f.element == BaseType::Union) {
      elem = align = 4;
    } else if (f.element == BaseType::Obj) {
      const ObjectInfo& sub = c_.objects[f.index];
      if (sub.is_struct) {
        elem = sub.bytesize;
        align = sub.minalign;
      } else {
        elem = align = 4;
        tables = true;
      }
    }
    if (elem == 0) bad("vector of an unknown type");
    // Dividing the room left avoids overflow in `n * elem`: with a body at 20 in a 100 B buffer,
    // at most 80 / 8 = 10 elements of 8 B fit. `body` may lie past the end, hence the `min`.
    if (n > (len_ - std::min(len_, body)) / elem) bad(fmt::format("vector of {} elements outside the buffer", n));
    // These elements are offsets that the loops below load, so their bytes may not lie in a hole.
    // Scalars and structs are not read, so their body may fill one.
    if (f.element == BaseType::String || f.element == BaseType::Union || tables) {
      range(body, static_cast<size_t>(n) * elem, std::max<size_t>(align, 1));
    } else {
      body_range(body, static_cast<size_t>(n) * elem, std::max<size_t>(align, 1));
    }
    if (f.element == BaseType::String) {
      for (uint32_t i = 0; i < n; ++i) {
        path_.push_back({nullptr, i});
        string_at(follow(body + 4 * i));
        path_.pop_back();
      }
    } else if (tables) {
      // At least two full runs, 4096 tables, are needed before the pool is used; shorter vectors
      // are walked on this thread.
      if (n >= 2 * TABLE_RUN) {
        tables_in_parallel(body, n, f.index);
      } else {
        tables_here(body, 0, n, f.index);
      }
    } else if (f.element == BaseType::Union) {
      // The codes sit in the parallel `<name>_type` vector of bytes.
      size_t tp = f.type_field >= 0 ? field_pos(o.fields[f.type_field]) : 0;
      if (!tp) bad("union vector without its types");
      size_t tv = follow(tp);
      range(tv, 4, 4);
      uint32_t tn = load_le<uint32_t>(buf_ + tv);
      // The counts must agree before the loop, which uses one index for both vectors.
      if (tn != n) bad(fmt::format("{} union values against {} types", n, tn));
      range(tv + 4, tn, 1);
      for (uint32_t i = 0; i < n; ++i) {
        path_.push_back({nullptr, i});
        uint8_t code = buf_[tv + 4 + i];
        uint32_t off = load_le<uint32_t>(buf_ + body + 4 * i);
        // A member of type 0 has no value, so its offset must be zero and is not followed.
        if (code == 0) {
          if (off != 0) bad("union value with type 0");
        } else {
          union_value(follow(body + 4 * i), f.index, code);
        }
        path_.pop_back();
      }
    }
  }

  void tables_here(size_t body, uint32_t begin, uint32_t end, int obj) {
    for (uint32_t i = begin; i < end; ++i) {
      path_.push_back({nullptr, i});
      table(follow(body + 4 * i), obj);
      path_.pop_back();
    }
  }

  // A long vector of tables, in runs on the pool, each walked with counts of its own
  // from the current depth. The runs' counts are then added in order; the first run
  // that failed, or that would take a count over its limit, is walked again here with
  // the true counts, so the error is the one the walk in order gives.
  static constexpr uint32_t TABLE_RUN = 2048;

  void tables_in_parallel(size_t body, uint32_t n, int obj) {
    struct Part {
      size_t tables = 0, apparent = 0;
      bool failed = false;
    };
    // Rounds up: 5000 tables make 3 runs, the last one from 4096 to 5000.
    const uint32_t runs = (n + TABLE_RUN - 1) / TABLE_RUN;
    std::vector<Part> parts(runs);
    pool::for_each(runs, [&](size_t k) {
      // Starts with zero counts but the full limits, so a run may pass here and still exceed the
      // total when added. Its path is empty too, which is why an error raised in it is dropped and
      // only the failure noted.
      Walker w(c_, buf_, len_, max_tables_, max_apparent_, depth_);
      const uint32_t begin = uint32_t(k) * TABLE_RUN, end = std::min(n, begin + TABLE_RUN);
      try {
        for (uint32_t i = begin; i < end; ++i) w.table(w.follow(body + 4 * i), obj);
      } catch (...) {
        parts[k].failed = true;
      }
      // Each run writes to its own element of `parts`, so no lock is needed.
      parts[k].tables = w.tables_;
      parts[k].apparent = w.apparent_;
    });
    for (uint32_t k = 0; k < runs; ++k) {
      const Part& part = parts[k];
      // The subtractions cannot wrap, because `table`, `range` and `body_range` throw as soon as a
      // count passes its limit. Comparing what is left also avoids adding first and overflowing.
      if (part.failed || part.tables > max_tables_ - tables_ || part.apparent > max_apparent_ - apparent_) {
        tables_here(body, k * TABLE_RUN, std::min(n, (k + 1) * TABLE_RUN), obj);
        continue;
      }
      tables_ += part.tables;
      apparent_ += part.apparent;
    }
  }

  // For the runs of `tables_in_parallel`: takes over the limits, which are not recomputed, and the
  // depth, so nesting is counted from the root.
  Walker(const Compiled& c, const uint8_t* buf, size_t len, size_t max_tables, size_t max_apparent, size_t depth)
      : c_(c), buf_(buf), len_(len), max_tables_(max_tables), max_apparent_(max_apparent), depth_(depth) {}

  const Compiled& c_;
  const uint8_t* buf_;
  size_t len_;
  std::span<const Hole> holes_;
  std::vector<bool> hole_used_;
  size_t max_tables_;
  size_t max_apparent_;
  size_t apparent_ = 0;
  size_t tables_ = 0;
  size_t depth_ = 0;
  struct Step {
    const std::string* name;  // a field, or null for a vector index
    uint32_t index;
  };
  std::vector<Step> path_;
};

}  // namespace

void verify(std::span<const uint8_t> buf, const uint8_t* bfbs, size_t bfbs_size) {
  // `run` loads the root offset, so at least its four bytes must be there.
  if (buf.size() < 4) fail("invalid flatbuffer: {} B is too short to hold a root", buf.size());
  const Compiled& c = compiled_for(bfbs, bfbs_size);
  Walker(c, buf).run();
}

// Only `HoleMet` becomes false; an `Error` for an invalid buffer passes through to the caller.
bool verify_around(std::span<const uint8_t> buf, std::span<const Hole> holes, const uint8_t* bfbs, size_t bfbs_size) {
  if (buf.size() < 4) fail("invalid flatbuffer: {} B is too short to hold a root", buf.size());
  const Compiled& c = compiled_for(bfbs, bfbs_size);
  Walker w(c, buf, holes);
  try {
    w.run();
  } catch (const HoleMet&) {
    return false;
  }
  return true;
}

// The length test covers the empty span that `need` gives for a range outside the buffer.
// Alignment is judged on `at`, the position in the whole buffer, not on the address of the
// returned bytes.
std::optional<uint32_t> peek_u32(Need need, uint64_t at) {
  if (at % 4 != 0) return std::nullopt;
  std::span<const uint8_t> b = need(at, 4);
  if (b.size() != 4) return std::nullopt;
  return load_le<uint32_t>(b.data());
}

std::optional<uint64_t> peek_root(Need need) {
  std::optional<uint32_t> r = peek_u32(need, 0);
  if (!r) return std::nullopt;
  return uint64_t{*r};
}

// Takes the same steps as `table` and `follow`, but fetches just the pieces it needs: vtable
// offset, vtable header, one slot, then the stored offset. For a table at 100 whose slot holds 8
// and whose field at 108 holds 40, the result is 148. The target itself is not checked, so the
// caller still has to fetch it through `need`.
std::optional<uint64_t> peek_offset_field(Need need, uint64_t table, uint16_t voff) {
  std::optional<uint32_t> soff = peek_u32(need, table);
  if (!soff) return std::nullopt;
  const int64_t vt = static_cast<int64_t>(table) - static_cast<int32_t>(*soff);
  if (vt < 0 || vt % 2 != 0) return std::nullopt;
  std::span<const uint8_t> head = need(static_cast<uint64_t>(vt), 4);
  if (head.size() != 4) return std::nullopt;
  const uint16_t vsize = load_le<uint16_t>(head.data());
  if (vsize % 2 != 0 || voff + 2u > vsize) return std::nullopt;
  std::span<const uint8_t> slot = need(static_cast<uint64_t>(vt) + voff, 2);
  if (slot.size() != 2) return std::nullopt;
  const uint16_t fo = load_le<uint16_t>(slot.data());
  if (fo == 0) return std::nullopt;
  std::optional<uint32_t> off = peek_u32(need, table + fo);
  if (!off) return std::nullopt;
  return table + fo + *off;
}

}  // namespace tesk::fbv
