/*
 * Checks how the debug view record is read from the [ui.view] table of a settings text, compared,
 * and written back. One helper turns a document into a record or an error message, one builds
 * records that differ from the defaults in chosen fields, and one writes a record behind a small
 * [ui] table. The tests chain them from text to record to text and back, with Python's tomllib as
 * a second reader of the written text. Record equality goes by the bits of the exposure, so a NaN
 * that came from text is checked with isnan instead.
 */
#include "shell/view/debug.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

#include "core/error.h"
#include "shell/view/debug_toml.h"
#include "support/child.h"

namespace {

using namespace tesk_app::view::debug;

// The record read from a whole settings file's text, or the error message.
struct Read {
  // Stays empty when reading failed; the message is then in error.
  std::optional<DebugView> view;
  std::string error;
};

// Catches only tesk::Error, which reports a wrong value. A TOML syntax error is a
// toml::parse_error and passes through to the caller.
Read read_text(const std::string& text) {
  Read r;
  try {
    toml::table doc = toml::parse(text);
    const toml::node* ui = doc.get("ui");
    // A missing [ui] or a missing view gives a null node, which read_view answers with the
    // defaults. A view that is present but not a table is still handed on, so that read_view can
    // refuse it.
    const toml::node* view = ui && ui->as_table() ? ui->as_table()->get("view") : nullptr;
    r.view = read_view(view);
  } catch (const tesk::Error& e) {
    r.error = e.message();
  }
  return r;
}

// Starts from the defaults, so a test names just the fields it cares about.
DebugView with(auto&& change) {
  DebugView v;
  change(v);
  return v;
}

TEST(DebugView, DefaultsFieldByField) {
  const Read r = read_text("[ui]\nlibrary = true\n");
  ASSERT_TRUE(r.view) << r.error;
  const DebugView& v = *r.view;
  EXPECT_EQ(v.mode, 0u);
  EXPECT_EQ(std::bit_cast<uint32_t>(v.exposure), std::bit_cast<uint32_t>(1.0f));
  EXPECT_TRUE(v.surfaces);
  EXPECT_TRUE(v.props);
  EXPECT_TRUE(v.translucent);
  EXPECT_TRUE(v.sky);
  EXPECT_FALSE(v.wire);
  EXPECT_EQ(v.colliders, Colliders::Off);
  EXPECT_EQ(v.color_by, ColorBy::Flags);
  EXPECT_FALSE(v.xray);
  EXPECT_FALSE(v.isolate);
  EXPECT_TRUE(v.hide_sky);
  EXPECT_EQ(v.radius, Radius::Auto);
  EXPECT_EQ(v.filter, "");
  EXPECT_EQ(v.show, 1u);
  EXPECT_TRUE(v.labels);
  EXPECT_EQ(v.pick, PickTarget::Auto);
  EXPECT_FALSE(v.hud);
  // Ties the two sources of defaults together: what the reader fills in for absent keys and what
  // the struct starts with.
  EXPECT_EQ(v, DebugView{});
}

TEST(DebugView, ReadingTable) {
  struct Case {
    const char* text;
    std::optional<DebugView> want;  // none: an error starting with `error`
    const char* error = "";
  };
  const float inf = std::numeric_limits<float>::infinity();
  // The rows cover the edges of each type. The numbers mode and show take 0 to 4294967295, so -1
  // and 4294967296 are refused, and 1.0 is refused for being a float. The exposure also takes an
  // integer, and 1e300, too large for a float, becomes infinity rather than an error. Enumeration
  // words must match in case.
  const Case cases[] = {
      {"[ui.view]\ncolliders = \"both\"\n", with([](DebugView& v) { v.colliders = Colliders::Both; })},
      {"[ui.view]\nwire = true\n", with([](DebugView& v) { v.wire = true; })},
      {"[ui.view]\n", DebugView{}},
      {"[ui.view]\ncolliders = \"Both\"\n", std::nullopt, "ui.view.colliders: unknown variant \"Both\""},
      {"[ui.view]\ncolliders = 3\n", std::nullopt, "ui.view.colliders: invalid type: integer"},
      {"[ui.view]\nmode = 1.0\n", std::nullopt, "ui.view.mode: invalid type: float"},
      {"[ui.view]\nmode = -1\n", std::nullopt, "ui.view.mode: invalid value: integer -1"},
      {"[ui.view]\nshow = 4294967296\n", std::nullopt, "ui.view.show: invalid value: integer 4294967296"},
      {"[ui.view]\nshow = 4294967295\n", with([](DebugView& v) { v.show = 0xFFFFFFFFu; })},
      {"[ui.view]\nmode = 4294967295\n", with([](DebugView& v) { v.mode = 0xFFFFFFFFu; })},
      {"[ui.view]\nexposure = 2\n", with([](DebugView& v) { v.exposure = 2.0f; })},
      {"[ui.view]\nexposure = -inf\n", with([&](DebugView& v) { v.exposure = -inf; })},
      {"[ui.view]\nexposure = 1e300\n", with([&](DebugView& v) { v.exposure = inf; })},
      {"[ui.view]\nexposure = \"1\"\n", std::nullopt, "ui.view.exposure: invalid type: string"},
      {"[ui.view]\nshow = 0\n", with([](DebugView& v) { v.show = 0; })},
      {"[ui.view]\nshow = 524287\n", with([](DebugView& v) { v.show = ALL_GROUPS; })},
      {"[ui.view]\nhud = 1\n", std::nullopt, "ui.view.hud: invalid type: integer"},
      {"[ui.view]\nfilter = 5\n", std::nullopt, "ui.view.filter: invalid type: integer"},
      {"[ui.view]\nradius = \"near\"\npick = \"markers\"\ncolor_by = \"size\"\n", with([](DebugView& v) {
         v.radius = Radius::Near;
         v.pick = PickTarget::Markers;
         v.color_by = ColorBy::Size;
       })},
      {"[ui.view]\npick = \"nearest\"\n", std::nullopt, "ui.view.pick: unknown variant \"nearest\""},
      // One extra key of each TOML type reads as if absent.
      {"[ui.view]\nx1 = \"s\"\nx2 = 1\nx3 = 1.5\nx4 = true\nx5 = 1979-05-27\nx6 = [1]\nx7 = {a = 1}\n"
       "[ui.view.x8]\nb = 2\n",
       DebugView{}},
      {"[ui]\nview = \"edges\"\n", std::nullopt, "ui.view: invalid type: string, expected a table"},
      {"[ui]\nview = 3\n", std::nullopt, "ui.view: invalid type: integer, expected a table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Read r = read_text(c.text);
    if (c.want) {
      ASSERT_TRUE(r.view) << r.error;
      EXPECT_EQ(*r.view, *c.want);
    } else {
      EXPECT_FALSE(r.view);
      // Only the start of the message is compared, so a row need not spell out what the reader
      // says it expected.
      EXPECT_TRUE(r.error.starts_with(c.error)) << r.error;
    }
  }
}

TEST(DebugView, ExposureTakesNanAndInfinities) {
  for (const char* text : {"nan", "+nan", "-nan"}) {
    const Read r = read_text(std::string("[ui.view]\nexposure = ") + text + "\n");
    ASSERT_TRUE(r.view) << r.error;
    // Tested apart from the table because a NaN's sign and payload bits may vary, and the record's
    // equality would compare them.
    EXPECT_TRUE(std::isnan(r.view->exposure)) << text;
  }
}

TEST(DebugView, EnumerationTables) {
  EXPECT_EQ(label(Colliders::Both), "Edges and solids");
  EXPECT_EQ(label(Radius::All), "Everywhere");
  EXPECT_EQ(label(Radius::Near), "Within 1024");
  EXPECT_EQ(label(Radius::Mid), "Within 2048");
  EXPECT_EQ(label(Radius::Far), "Within 4096");
  EXPECT_EQ(label(PickTarget::Auto), "Nearest");
  // Every word maps back to its own value and to nothing in another case.
  for (Colliders v : ALL_COLLIDERS) EXPECT_EQ(colliders_of(word(v)), v);
  for (ColorBy v : ALL_COLOR_BY) EXPECT_EQ(color_by_of(word(v)), v);
  for (Radius v : ALL_RADIUS) EXPECT_EQ(radius_of(word(v)), v);
  for (PickTarget v : ALL_PICK) EXPECT_EQ(pick_of(word(v)), v);
  EXPECT_FALSE(colliders_of("Off"));
  EXPECT_STREQ(RENDER_MODES[0].label, "Lit");
  EXPECT_STREQ(RENDER_MODES[11].label, "UV checker");

  // Each group must own exactly one bit that no earlier group has used, and together they must
  // fill ALL_GROUPS. The reading table equates that mask with 524287, or 0x7FFFF, which makes 19
  // groups.
  uint32_t all = 0;
  for (const auto& g : MARKER_GROUPS) {
    EXPECT_EQ(std::popcount(g.bit), 1) << g.label;
    EXPECT_EQ(all & g.bit, 0u) << g.label;
    all |= g.bit;
  }
  EXPECT_EQ(all, ALL_GROUPS);
  // A group's place in the table is not its bit number: entry 11 holds bit 15. Saved show values
  // depend on the bits, not on the order of the table.
  EXPECT_EQ(MARKER_GROUPS[11].bit, 0x8000u);
  EXPECT_EQ(MARKER_GROUPS[14].label, "Problems");
  EXPECT_EQ(MARKER_GROUPS[15].heading, "Light and sound");
}

TEST(DebugView, EqualityByBitPattern) {
  DebugView a, b;
  // An ordinary float comparison would give the opposite answers: NaN unequal to itself, and 0.0
  // equal to -0.0.
  a.exposure = b.exposure = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(a, b);
  a.exposure = 0.0f;
  b.exposure = -0.0f;
  EXPECT_NE(a, b);
  // Each field takes part.
  const DebugView base;
  // Each entry changes one field to something other than its default, so a field that equality
  // ignores makes its entry equal to base and fails. A new field needs an entry here.
  const DebugView changed[] = {
      with([](DebugView& v) { v.mode = 3; }),        with([](DebugView& v) { v.surfaces = false; }),
      with([](DebugView& v) { v.props = false; }),   with([](DebugView& v) { v.translucent = false; }),
      with([](DebugView& v) { v.sky = false; }),     with([](DebugView& v) { v.wire = true; }),
      with([](DebugView& v) { v.colliders = Colliders::Edges; }),
      with([](DebugView& v) { v.color_by = ColorBy::Kind; }),
      with([](DebugView& v) { v.xray = true; }),     with([](DebugView& v) { v.isolate = true; }),
      with([](DebugView& v) { v.hide_sky = false; }), with([](DebugView& v) { v.radius = Radius::Far; }),
      with([](DebugView& v) { v.filter = "sky"; }),  with([](DebugView& v) { v.show = 3; }),
      with([](DebugView& v) { v.labels = false; }),  with([](DebugView& v) { v.pick = PickTarget::Props; }),
      with([](DebugView& v) { v.hud = true; }),      with([](DebugView& v) { v.exposure = 2; }),
  };
  for (const auto& c : changed) EXPECT_NE(c, base);
}

// The leading [ui] table stands for the settings that come before the view in a real file, and the
// view's table is appended after it.
std::string written(const DebugView& v) {
  std::string s = "[ui]\nlibrary = true\n";
  append_view_table(s, v);
  return s;
}

TEST(DebugView, WritesEighteenKeysInOrderWhateverTheFileOrder) {
  // The keys are given out of order and partly left out. 524288 is 0x80000, the first bit above
  // ALL_GROUPS.
  const Read r = read_text(
      "[ui.view]\nhud = true\npick = \"props\"\nshow = 524288\nmode = 40\nfilter = \"a\"\n"
      "colliders = \"solids\"\nexposure = 0.5\n");
  ASSERT_TRUE(r.view) << r.error;
  const std::string text = written(*r.view);
  std::istringstream in(text);
  std::string l;
  // Skips the two lines that written puts first; the third must be the view's header, with no
  // blank line between.
  std::getline(in, l);
  std::getline(in, l);
  std::getline(in, l);
  EXPECT_EQ(l, "[ui.view]");
  size_t i = 0;
  while (std::getline(in, l)) {
    // An ASSERT, because the next line indexes VIEW_KEYS with i and must not run past its end.
    ASSERT_LT(i, VIEW_KEYS.size()) << l;
    EXPECT_TRUE(l.starts_with(std::string(VIEW_KEYS[i]) + " = ")) << l;
    ++i;
  }
  EXPECT_EQ(i, 18u);
  // The newlines on both sides make the search match a whole line, not part of a longer key or
  // number.
  EXPECT_NE(text.find("\nmode = 40\n"), std::string::npos);
  EXPECT_NE(text.find("\nshow = 524288\n"), std::string::npos);
  EXPECT_NE(text.find("\nexposure = 0.5\n"), std::string::npos);
  // Unknown show bits and modes past the table survive a read and a write.
  const Read back = read_text(text);
  ASSERT_TRUE(back.view) << back.error;
  EXPECT_EQ(*back.view, *r.view);
}

// Two lowercase digits per byte, so "off" gives 6f6666. Strings compared in this form cannot break
// the line-by-line output with a newline or a control byte.
std::string hex(std::string_view s) {
  static const char* digits = "0123456789abcdef";
  std::string h;
  // Taken as unsigned so that bytes from 0x80 up shift to an index of 0 to 15; a negative char
  // would index before the digits.
  for (unsigned char c : s) {
    h += digits[c >> 4];
    h += digits[c & 15];
  }
  return h;
}

// Python's own TOML reader over the writer's output: the keys in the fixed order and
// the same values.
TEST(DebugView, TomllibReadsWhatWeWrite) {
  const std::string python = "/usr/bin/python3";
  if (::access(python.c_str(), X_OK) != 0) GTEST_SKIP() << "Debian's python3 is not installed";
  const DebugView samples[] = {
      DebugView{},
      with([](DebugView& v) {
        // Holds the characters a TOML string has to escape, namely a quote, a backslash and
        // control bytes, next to a tab and a two-byte UTF-8 letter.
        v.filter = "a\"b\\c\td\x7f\x01 \xc3\xbc -sky";
        v.exposure = std::numeric_limits<float>::quiet_NaN();
        // Gives 0xFFFFF: the known groups plus one unknown bit.
        v.show = 0x80000 | 0x7FFFF;
        v.mode = 40;
        v.colliders = Colliders::Both;
        v.color_by = ColorBy::Source;
        v.radius = Radius::Mid;
        v.pick = PickTarget::Colliders;
        // This line and the next set the booleans to the opposite of their defaults, so a key that
        // is dropped or swapped shows up.
        v.wire = v.xray = v.isolate = v.hud = true;
        v.surfaces = v.props = v.translucent = v.sky = v.hide_sky = v.labels = false;
      }),
      with([](DebugView& v) { v.exposure = 1e-5f; }),
      with([](DebugView& v) { v.exposure = -std::numeric_limits<float>::infinity(); }),
      with([](DebugView& v) { v.exposure = 3.0e38f; }),
  };
  for (const DebugView& v : samples) {
    const std::string text = written(v);
    SCOPED_TRACE(text);
    char name[] = "/tmp/tesk-view-XXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
    // The file is removed right after the run and before the status check, so a failed ASSERT
    // below leaves nothing in /tmp.
    const auto run = tesk_app::testing::run_child({python, TESK_VIEW_TOMLLIB, name});
    ::unlink(name);
    ASSERT_EQ(run.status, 0) << run.out;
    std::istringstream in(run.out);
    std::string keys;
    // The script's first line lists the keys joined by commas, in the order tomllib met them. The
    // lines after it are key=value.
    std::getline(in, keys);
    std::string want_keys;
    for (auto k : VIEW_KEYS) want_keys += (want_keys.empty() ? "" : ",") + std::string(k);
    EXPECT_EQ(keys, want_keys);
    std::map<std::string, std::string> got;
    // Splits at the first equals sign, so one inside a value would stay with the value.
    for (std::string l; std::getline(in, l);) got[l.substr(0, l.find('='))] = l.substr(l.find('=') + 1);
    EXPECT_EQ(got["filter"], hex(v.filter));
    EXPECT_EQ(got["mode"], std::to_string(v.mode));
    EXPECT_EQ(got["show"], std::to_string(v.show));
    EXPECT_EQ(got["wire"], v.wire ? "True" : "False");
    EXPECT_EQ(got["labels"], v.labels ? "True" : "False");
    EXPECT_EQ(got["colliders"], hex(word(v.colliders)));
    EXPECT_EQ(got["pick"], hex(word(v.pick)));
    // NaN equals nothing, so its text is compared. Other values are narrowed to float first,
    // because Python prints a double and the extra digits would not match.
    if (std::isnan(v.exposure))
      EXPECT_EQ(got["exposure"], "nan");
    else
      EXPECT_EQ(static_cast<float>(std::strtod(got["exposure"].c_str(), nullptr)), v.exposure);
    // And our reader gives the record back.
    const Read back = read_text(text);
    ASSERT_TRUE(back.view) << back.error;
    if (std::isnan(v.exposure)) {
      EXPECT_TRUE(std::isnan(back.view->exposure));
      DebugView a = *back.view, b = v;
      // The text does not carry the NaN's sign or payload, so the exposure is levelled in both
      // copies and the remaining fields are compared exactly.
      a.exposure = b.exposure = 0;
      EXPECT_EQ(a, b);
    } else {
      EXPECT_EQ(*back.view, v);
    }
  }
}

TEST(DebugView, NanIsWrittenInLowerCase) {
  // The sign is negated on purpose: the written word has to be plain nan, without a minus.
  const std::string text = written(with([](DebugView& v) { v.exposure = -std::numeric_limits<float>::quiet_NaN(); }));
  EXPECT_NE(text.find("\nexposure = nan\n"), std::string::npos) << text;
}

TEST(DebugView, FilterThatIsNotUtf8StaysReadable) {
  // The byte 0xff never occurs in UTF-8. The writer puts U+FFFD, the bytes ef bf bd, in its place,
  // so the filter comes back changed but the file still parses. The literal is split because the
  // hex escape would otherwise take in the b.
  const std::string text = written(with([](DebugView& v) { v.filter = "a\xff" "b"; }));
  const Read back = read_text(text);
  ASSERT_TRUE(back.view) << back.error;
  EXPECT_EQ(back.view->filter, "a\xef\xbf\xbd" "b");
}

}  // namespace

namespace {

// Letters, symbols and blanks past ASCII where the parser looks for blanks (toml++'s own
// test for them was undefined there) end in its parse error.
TEST(DebugView, NonAsciiOutsideStringsIsAParseError) {
  // The characters stand after a value, in a table header, after a key and before a value. The
  // last one is a no-break space, which TOML does not count as a blank.
  for (const char* text : {"[ui.view]\nwire = true \xc3\xa9\n", "[ui.e \xef\xb3\xbf", "[ui.view]\nx \xe2\xb4\x80= 1\n",
                           "[ui.view]\nmode = 1\xef\xb9\xb0\n", "[ui.view]\nwire =\xc2\xa0true\n"}) {
    bool refused = false;
    // Calls the parser directly, since read_text would let this exception escape.
    try {
      (void)toml::parse(text);
    } catch (const toml::parse_error&) {
      refused = true;
    }
    EXPECT_TRUE(refused) << text;
  }
  // Inside a string they are plain text.
  const Read r = read_text("[ui.view]\nfilter = \"\xc3\xa9\xef\xb3\xbf\xc2\xa0\"\n");
  ASSERT_TRUE(r.view) << r.error;
  // Three of the characters refused above come back byte for byte, the no-break space among them.
  EXPECT_EQ(r.view->filter, "\xc3\xa9\xef\xb3\xbf\xc2\xa0");
}

}  // namespace
