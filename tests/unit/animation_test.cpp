// The offline animation as shipped: its exact text form and the drawing and timeline it encodes,
// checked against the tables below rather than against the generator that wrote it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "framework/json.hpp"
#include "lib/builtin_files.hpp"

namespace {

using qfw::Json;

const Json& animation() {
  static const Json doc = Json::parse(quorvane::builtin_texts().animation);
  return doc;
}

std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

// The group named `group` in the layer named `layer`.
const Json& find_group(std::string_view layer, std::string_view group) {
  static const Json missing;
  for (const Json& l : animation().at("layers")) {
    if (l.at("nm") != layer) continue;
    for (const Json& g : l.at("shapes")) {
      if (g.at("nm") == group) return g;
    }
  }
  ADD_FAILURE() << "no group " << group << " in layer " << layer;
  return missing;
}

// The item of type `ty` ("sh", "el", "tm", "st", "fl", "tr") in a group.
const Json& item(std::string_view layer, std::string_view group, std::string_view ty) {
  static const Json missing = Json::object();
  for (const Json& it : find_group(layer, group).at("it")) {
    if (it.at("ty") == ty) return it;
  }
  ADD_FAILURE() << "no " << ty << " in " << layer << "/" << group;
  return missing;
}

Json fixed(Json value) {
  return Json{{"a", 0}, {"k", std::move(value)}};
}

TEST(OfflineAnimation, IsCompactJsonOf7993Bytes) {
  const std::string_view text = quorvane::builtin_texts().animation;
  EXPECT_EQ(text.size(), 7993u);
  EXPECT_EQ(text.find_first_of(" \t\r\n"), std::string_view::npos);
  // Re-serialising the parsed document gives the same text: no redundant formatting, member
  // order as written, integral positions written as decimals where the file has them.
  EXPECT_EQ(animation().dump(), text);
  EXPECT_NE(text.find(R"("p":{"a":0,"k":[200.0,210.0,0]})"), std::string_view::npos);
}

TEST(OfflineAnimation, CommittedFileIsWhatIsEmbedded) {
  std::ifstream in(std::filesystem::path(QV_SOURCE_DIR) / "shell" / "offline.json",
                   std::ios::binary);
  const std::string committed{std::istreambuf_iterator<char>(in), {}};
  EXPECT_TRUE(committed == quorvane::builtin_texts().animation);
}

TEST(OfflineAnimation, TopLevel) {
  const Json& doc = animation();
  EXPECT_EQ(keys_of(doc), (std::vector<std::string>{"v", "fr", "ip", "op", "w", "h", "nm", "ddd",
                                                    "assets", "layers"}));
  EXPECT_EQ(doc.at("v"), "5.7.4");
  EXPECT_EQ(doc.at("fr"), 60);
  EXPECT_EQ(doc.at("ip"), 0);
  EXPECT_EQ(doc.at("op"), 210);
  EXPECT_EQ(doc.at("w"), 400);
  EXPECT_EQ(doc.at("h"), 400);
  EXPECT_EQ(doc.at("nm"), "quorvane-offline");
  EXPECT_EQ(doc.at("ddd"), 0);
  EXPECT_EQ(doc.at("assets"), Json::array());
}

TEST(OfflineAnimation, LayersGroupsAndItemOrder) {
  const struct {
    int ind;
    std::string_view name;
    std::vector<std::string> groups;
    std::vector<std::vector<std::string>> items;  // per group, the "ty" of each item in order
  } layers[] = {
      {1, "slash-red", {"slash"}, {{"sh", "tm", "st", "tr"}}},
      {2, "slash-gap", {"slash"}, {{"sh", "tm", "st", "tr"}}},
      {3,
       "wifi",
       {"dot", "arc1", "arc2", "arc3"},
       {{"el", "fl", "tr"}, {"sh", "st", "tr"}, {"sh", "st", "tr"}, {"sh", "st", "tr"}}},
      {4, "ripple", {"ripple"}, {{"el", "st", "tr"}}},
      {5, "halo", {"halo"}, {{"el", "fl", "tr"}}},
  };
  const Json static_transform = Json{{"o", fixed(100)},
                                     {"r", fixed(0)},
                                     {"p", fixed({200.0, 210.0, 0})},
                                     {"a", fixed({0, 0, 0})},
                                     {"s", fixed({100, 100, 100})}};

  const Json& all = animation().at("layers");
  ASSERT_EQ(all.size(), std::size(layers));
  for (size_t i = 0; i < all.size(); ++i) {
    const Json& layer = all[i];
    SCOPED_TRACE(layers[i].name);
    EXPECT_EQ(keys_of(layer), (std::vector<std::string>{"ddd", "ind", "ty", "nm", "sr", "ks", "ao",
                                                        "shapes", "ip", "op", "st", "bm"}));
    EXPECT_EQ(layer.at("ind"), layers[i].ind);
    EXPECT_EQ(layer.at("nm"), layers[i].name);
    EXPECT_EQ(layer.at("ty"), 4);
    EXPECT_EQ(layer.at("sr"), 1);
    EXPECT_EQ(layer.at("ks"), static_transform);
    for (const char* zero : {"ddd", "ao", "ip", "st", "bm"}) EXPECT_EQ(layer.at(zero), 0) << zero;
    EXPECT_EQ(layer.at("op"), 210);

    const Json& shapes = layer.at("shapes");
    ASSERT_EQ(shapes.size(), layers[i].groups.size());
    for (size_t g = 0; g < shapes.size(); ++g) {
      EXPECT_EQ(shapes[g].at("ty"), "gr");
      EXPECT_EQ(shapes[g].at("nm"), layers[i].groups[g]);
      std::vector<std::string> types;
      for (const Json& it : shapes[g].at("it")) types.push_back(it.at("ty"));
      EXPECT_EQ(types, layers[i].items[g]) << layers[i].groups[g];
    }
  }
}

const Json kRed = {0.937, 0.267, 0.267, 1};
const Json kDisc = {0.918, 0.945, 1, 1};
const Json kBlue = {0.027, 0.431, 1, 1};

TEST(OfflineAnimation, Paint) {
  const struct {
    std::string_view layer, group, ty;
    Json colour;
    int width;  // strokes only
  } paints[] = {
      {"slash-red", "slash", "st", kRed, 14}, {"slash-gap", "slash", "st", kDisc, 30},
      {"wifi", "dot", "fl", kBlue, 0},        {"wifi", "arc1", "st", kBlue, 15},
      {"wifi", "arc2", "st", kBlue, 15},      {"wifi", "arc3", "st", kBlue, 15},
      {"ripple", "ripple", "st", kBlue, 3},   {"halo", "halo", "fl", kDisc, 0},
  };
  for (const auto& p : paints) {
    SCOPED_TRACE(std::string(p.layer) + "/" + std::string(p.group));
    const Json& paint = item(p.layer, p.group, p.ty);
    EXPECT_EQ(paint.at("c"), fixed(p.colour));
    EXPECT_EQ(paint.at("o"), fixed(100));
    if (p.ty == "st") {
      EXPECT_EQ(paint.at("w"), fixed(p.width));
      EXPECT_EQ(paint.at("lc"), 2);
      EXPECT_EQ(paint.at("lj"), 2);
      EXPECT_EQ(paint.at("ml"), 4);
    } else {
      EXPECT_EQ(paint.at("r"), 1);
    }
  }
}

// An open two-vertex path as stored: {"i", "o", "v", "c": false}.
Json open_path(Json v1, Json v2, Json in2, Json out1) {
  return fixed(Json{{"i", {{0, 0}, std::move(in2)}},
                    {"o", {std::move(out1), {0, 0}}},
                    {"v", {std::move(v1), std::move(v2)}},
                    {"c", false}});
}

TEST(OfflineAnimation, Geometry) {
  const Json slash = open_path({-98, -92}, {98, 104}, {0, 0}, {0, 0});
  EXPECT_EQ(item("slash-red", "slash", "sh").at("ks"), slash);
  EXPECT_EQ(item("slash-gap", "slash", "sh").at("ks"), slash);

  // Full double precision, compared exactly.
  const struct {
    std::string_view arc;
    Json v1, v2, out1, in2;
  } arcs[] = {
      {"arc1",
       {-33.94112549695428, 21.058874503045715},
       {33.941125496954285, 21.058874503045722},
       {18.745166004060962, -18.74516600406096},
       {-18.74516600406096, -18.745166004060962}},
      {"arc2",
       {-66.46803743153546, -11.468037431535478},
       {66.46803743153548, -11.468037431535464},
       {36.709283424619386, -36.70928342461938},
       {-36.70928342461938, -36.709283424619386}},
      {"arc3",
       {-98.99494936611664, -43.99494936611666},
       {98.99494936611666, -43.99494936611664},
       {54.6734008451778, -54.673400845177795},
       {-54.673400845177795, -54.6734008451778}},
  };
  for (const auto& a : arcs) {
    EXPECT_EQ(item("wifi", a.arc, "sh").at("ks"), open_path(a.v1, a.v2, a.in2, a.out1)) << a.arc;
  }

  const struct {
    std::string_view layer, group;
    Json centre, size;
  } ellipses[] = {
      {"wifi", "dot", {0, 55}, {26, 26}},
      {"ripple", "ripple", {0, 0}, {300, 300}},
      {"halo", "halo", {0, 0}, {300, 300}},
  };
  for (const auto& e : ellipses) {
    const Json& el = item(e.layer, e.group, "el");
    EXPECT_EQ(el.at("p"), fixed(e.centre)) << e.group;
    EXPECT_EQ(el.at("s"), fixed(e.size)) << e.group;
    EXPECT_EQ(el.at("d"), 1) << e.group;
  }
}

struct Key {
  int t;
  Json s;
};

// Every keyframe but the last eases (0.6, 0, 0.4, 1), one handle value per dimension; the last
// holds only its frame and value.
void expect_keyframes(const Json& property, const std::vector<Key>& expected) {
  ASSERT_EQ(property.at("a"), 1);
  const Json& keys = property.at("k");
  ASSERT_EQ(keys.size(), expected.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE("keyframe " + std::to_string(i));
    const Json s = expected[i].s.is_array() ? expected[i].s : Json::array({expected[i].s});
    const Json& key = keys[i];
    if (i + 1 == keys.size()) {
      EXPECT_EQ(key, (Json{{"t", expected[i].t}, {"s", s}}));
      continue;
    }
    const auto handle = [n = s.size()](double x, double y) {
      return Json{{"x", Json(std::vector<double>(n, x))}, {"y", Json(std::vector<double>(n, y))}};
    };
    EXPECT_EQ(key,
              (Json{{"i", handle(0.4, 1)}, {"o", handle(0.6, 0)}, {"t", expected[i].t}, {"s", s}}));
  }
}

TEST(OfflineAnimation, Timeline) {
  const std::vector<Key> arc_fade_tail = {{80, 100}, {100, 28}, {185, 28}, {205, 0}, {210, 0}};
  const auto arc_opacity = [&](int from, int to) {
    std::vector<Key> keys = {{0, 0}, {from, 0}, {to, 100}};
    keys.insert(keys.end(), arc_fade_tail.begin(), arc_fade_tail.end());
    return keys;
  };
  const struct {
    std::string_view layer, group, ty, property;
    std::vector<Key> keys;
  } animated[] = {
      {"slash-red", "slash", "tm", "e", {{0, 0}, {84, 0}, {106, 100}, {210, 100}}},
      {"slash-gap", "slash", "tm", "e", {{0, 0}, {84, 0}, {106, 100}, {210, 100}}},
      {"slash-red", "slash", "tr", "o", {{0, 100}, {185, 100}, {205, 0}, {210, 0}}},
      {"slash-gap", "slash", "tr", "o", {{0, 100}, {185, 100}, {205, 0}, {210, 0}}},
      {"wifi",
       "dot",
       "tr",
       "o",
       {{0, 0}, {8, 100}, {80, 100}, {100, 35}, {185, 35}, {205, 0}, {210, 0}}},
      {"wifi", "arc1", "tr", "o", arc_opacity(12, 26)},
      {"wifi", "arc2", "tr", "o", arc_opacity(26, 40)},
      {"wifi", "arc3", "tr", "o", arc_opacity(40, 54)},
      {"ripple", "ripple", "tr", "s", {{0, {80, 80}}, {120, {128, 128}}, {210, {128, 128}}}},
      {"ripple", "ripple", "tr", "o", {{0, 45}, {120, 0}, {210, 0}}},
      {"halo", "halo", "tr", "s", {{0, {92, 92}}, {105, {102, 102}}, {210, {92, 92}}}},
  };
  for (const auto& a : animated) {
    SCOPED_TRACE(std::string(a.layer) + "/" + std::string(a.group) + " " + std::string(a.ty) + "." +
                 std::string(a.property));
    expect_keyframes(item(a.layer, a.group, a.ty).at(a.property), a.keys);
  }
}

TEST(OfflineAnimation, StaticValues) {
  for (const char* layer : {"slash-red", "slash-gap"}) {
    const Json& trim = item(layer, "slash", "tm");
    EXPECT_EQ(keys_of(trim), (std::vector<std::string>{"ty", "s", "e", "o", "m"})) << layer;
    EXPECT_EQ(trim.at("s"), fixed(0)) << layer;
    EXPECT_EQ(trim.at("o"), fixed(0)) << layer;
    EXPECT_EQ(trim.at("m"), 1) << layer;
  }

  // Scale and opacity are static wherever the timeline does not animate them.
  const struct {
    std::string_view layer, group;
    bool scale_static, opacity_static;
  } transforms[] = {
      {"slash-red", "slash", true, false}, {"slash-gap", "slash", true, false},
      {"wifi", "dot", true, false},        {"wifi", "arc1", true, false},
      {"wifi", "arc2", true, false},       {"wifi", "arc3", true, false},
      {"ripple", "ripple", false, false},  {"halo", "halo", false, true},
  };
  for (const auto& t : transforms) {
    SCOPED_TRACE(t.group);
    const Json& tr = item(t.layer, t.group, "tr");
    EXPECT_EQ(keys_of(tr), (std::vector<std::string>{"ty", "p", "a", "s", "r", "o", "sk", "sa"}));
    EXPECT_EQ(tr.at("p"), fixed({0, 0}));
    EXPECT_EQ(tr.at("a"), fixed({0, 0}));
    EXPECT_EQ(tr.at("r"), fixed(0));
    EXPECT_EQ(tr.at("sk"), fixed(0));
    EXPECT_EQ(tr.at("sa"), fixed(0));
    if (t.scale_static) {
      EXPECT_EQ(tr.at("s"), fixed({100, 100}));
    }
    if (t.opacity_static) {
      EXPECT_EQ(tr.at("o"), fixed(100));
    }
  }
}

}  // namespace
