/*
 * Checks how break and health data is read from a model's embedded text. One test feeds text
 * straight to parse_text; the other wraps the same sort of text in a resource and goes through
 * parse, which has to find it first. Both expect nullopt, not an exception, when there is nothing
 * usable.
 */
#include "engines/source2/resources/propdata/propdata.h"

#include <gtest/gtest.h>

#include "engines/source2/support/resource_writer.h"

namespace tesk_bake::source2 {
namespace {

using namespace test;
using propdata::PropData;

TEST(PropData, Text) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<PropData> want;
  };
  // The numbers after the name are the piece count, 0 by default, and health, -1 when no usable
  // value was read. A quoted health therefore still gives a result, with -1. The break list has
  // four entries but counts 3: the last one has its brace and key on one line.
  const std::vector<Case> cases = {
      {"section on its key's line", "{\n prop_data = {\n  base = \"Wooden.Small\"\n  health = 50\n }\n}\n",
       PropData{"Wooden.Small", 0, 50}},
      {"brace on the next line, CRLF", "{\r\n prop_data =\r\n {\r\n  base = \"Wooden.Small\",\r\n  health = 50,\r\n }\r\n}\r\n",
       PropData{"Wooden.Small", 0, 50}},
      {"quoted health", "{\n prop_data = {\n health = \"50\"\n }\n}", PropData{"", 0, -1}},
      {"nothing", "{\n other = {\n health = 5\n }\n}", std::nullopt},
      {"break pieces", "{\n break_list =\n [\n  {\n   model = \"a.vmdl\"\n  },\n  {\n   model = \"b.vmdl\"\n  },\n"
                       "  {\n   model = \"c.vmdl\"\n  },\n  { model = \"d.vmdl\"\n  }\n ]\n}",
       PropData{"", 3, -1}},
      {"too deep", "{\n prop_data = {\n  inner = {\n   base = x\n   health = 3\n  }\n }\n}", std::nullopt},
      {"comments and unknown lines", "<!-- kv3 -->\n{\n prop_data = {\n junk line\n base = metal\n }\n}", PropData{"metal", 0, -1}},
      {"case matters", "{\n Prop_Data = {\n base = x\n }\n}", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(propdata::parse_text(c.text), c.want) << c.name;
}

TEST(PropData, FromTheModel) {
  auto model = [](kv3::Value data) { return resource::Resource::parse(resource_file({{"DATA", kv3_block(data)}})); };
  auto text = "{\n prop_data = {\n base = \"Metal.Large\"\n health = 100\n }\n}";
  EXPECT_EQ(propdata::parse(model(obj({{"m_modelInfo", obj({{"m_keyValueText", str(text)}})}}))),
            (PropData{"Metal.Large", 0, 100}));
  EXPECT_EQ(propdata::parse(model(obj({{"m_modelInfo", str(text)}}))), std::nullopt);
  EXPECT_EQ(propdata::parse(model(obj({}))), std::nullopt);
  EXPECT_EQ(propdata::parse(resource::Resource::parse(resource_file({}))), std::nullopt);
  // Three bytes cannot be decoded as a DATA block, and parse must turn that failure into nullopt.
  EXPECT_EQ(propdata::parse(resource::Resource::parse(resource_file({{"DATA", {1, 2, 3}}}))), std::nullopt);
}

}  // namespace
}  // namespace tesk_bake::source2
