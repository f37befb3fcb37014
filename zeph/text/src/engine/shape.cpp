// Fallback per grapheme cluster and shaping with HarfBuzz into one
// unbroken line of runs.

#include <hb-ot.h>
#include <hb.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "engine/itemize.hpp"
#include "engine/shaping.hpp"
#include "state.hpp"

namespace zeph::text::engine {

using text_system::TextError;
using text_system::TextErrorKind;

namespace {

// Characters that ask nothing of a face's coverage: joiners, variation
// selectors, bidi controls.
bool ignorable(char32_t c) {
  return c == 0x200C || c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF) ||
         c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x061C ||
         (c >= 0xE0020 && c <= 0xE007F) || c == 0x2028 || c == 0x2029;
}

RunMetrics metrics_of(hb_font_t* font, float scale) {
  RunMetrics metrics;
  hb_font_extents_t extents{};
  hb_font_get_h_extents(font, &extents);
  auto metric = [&](hb_ot_metrics_tag_t tag) {
    hb_position_t value = 0;
    return hb_ot_metrics_get_position(font, tag, &value) ? static_cast<float>(value) * scale : 0.0f;
  };
  metrics.ascent = static_cast<float>(extents.ascender) * scale;
  metrics.descent = -static_cast<float>(extents.descender) * scale;
  metrics.line_gap = static_cast<float>(extents.line_gap) * scale;
  metrics.underline_offset = -metric(HB_OT_METRICS_TAG_UNDERLINE_OFFSET);
  metrics.underline_size = metric(HB_OT_METRICS_TAG_UNDERLINE_SIZE);
  metrics.strikethrough_offset = -metric(HB_OT_METRICS_TAG_STRIKEOUT_OFFSET);
  metrics.strikethrough_size = metric(HB_OT_METRICS_TAG_STRIKEOUT_SIZE);
  return metrics;
}

struct Chosen {
  FaceMatch match;
  friend bool operator==(const Chosen& a, const Chosen& b) {
    return a.match.face == b.match.face && a.match.embolden == b.match.embolden && a.match.skew == b.match.skew &&
           a.match.variations == b.match.variations;
  }
};

// The faces of one shaping style: its family stack's matches, in order.
struct StyleFaces {
  FaceRequest request;
  std::vector<FaceMatch> candidates;
  std::unordered_map<char32_t, std::size_t> memo;  // single characters → index in `picked`
};

class Shaper {
 public:
  Shaper(EngineTextSystem::State& state, const ShapingRequest& request) : state_(state), request_(request) {}

  std::expected<ShapedText, TextError> run() {
    const Analysis analysis = analyse(request_.text);
    const std::size_t range_count = std::max<std::size_t>(request_.ranges.size(), 1);
    styles_.resize(range_count);
    for (std::size_t r = 0; r < range_count; ++r) prepare_style(r);

    // Face, style range and emoji flag per grapheme.
    struct Cell {
      std::size_t range;
      std::size_t picked;
    };
    std::vector<Cell> cells;
    cells.reserve(analysis.graphemes.size());
    for (const Grapheme& grapheme : analysis.graphemes) {
      const std::size_t range = range_at(analysis.points[grapheme.first].offset);
      auto picked = pick_face(analysis, grapheme, range);
      if (!picked) {
        return std::unexpected(TextError{TextErrorKind::Layout, "no font face is available to shape the text", {}});
      }
      cells.push_back({range, *picked});
    }

    auto runs = std::make_shared<std::vector<Run>>();
    std::vector<InlineBox> boxes = request_.inline_boxes;
    std::stable_sort(boxes.begin(), boxes.end(), [](const InlineBox& a, const InlineBox& b) { return a.index < b.index; });
    std::size_t next_box = 0;
    auto emit_boxes_before = [&](std::size_t offset, std::uint8_t level) {
      while (next_box < boxes.size() && boxes[next_box].index <= offset) {
        runs->push_back(InlineBoxRun{boxes[next_box], level});
        ++next_box;
      }
    };

    std::size_t g = 0;
    while (g < analysis.graphemes.size()) {
      const Grapheme& first = analysis.graphemes[g];
      const std::size_t start = analysis.points[first.first].offset;
      const std::uint8_t level = analysis.levels[first.first];
      emit_boxes_before(start, level);
      const std::size_t box_limit = next_box < boxes.size() ? boxes[next_box].index : request_.text.size() + 1;
      std::size_t end_g = g + 1;
      while (end_g < analysis.graphemes.size()) {
        const Grapheme& next = analysis.graphemes[end_g];
        const std::size_t offset = analysis.points[next.first].offset;
        if (offset >= box_limit) break;
        if (cells[end_g].range != cells[g].range || cells[end_g].picked != cells[g].picked ||
            analysis.levels[next.first] != level || analysis.scripts[next.first] != analysis.scripts[first.first] ||
            next.emoji != first.emoji) {
          break;
        }
        ++end_g;
      }
      const Grapheme& last = analysis.graphemes[end_g - 1];
      const std::size_t end = analysis.points[last.last - 1].offset + analysis.points[last.last - 1].length;
      std::vector<std::size_t> grapheme_starts;
      for (std::size_t i = g; i < end_g; ++i) grapheme_starts.push_back(analysis.points[analysis.graphemes[i].first].offset);
      runs->push_back(shape_item(start, end, level, analysis.scripts[first.first], cells[g].range,
                                 picked_[cells[g].picked], grapheme_starts));
      g = end_g;
    }
    emit_boxes_before(std::numeric_limits<std::size_t>::max(), analysis.base_level);
    RunMetrics defaults;
    if (!styles_.front().candidates.empty()) defaults = face_metrics(styles_.front().candidates.front(), size_of(0));
    return ShapedText(std::move(runs), request_.text.size(), analysis.base_level, defaults);
  }

 private:
  float size_of(std::size_t range) const {
    if (range < request_.ranges.size() && request_.ranges[range].style.font_size > 0.0f) {
      return request_.ranges[range].style.font_size;
    }
    return request_.font_size;
  }

  const ShapingStyle& style_of(std::size_t range) const {
    static const ShapingStyle defaults;
    return range < request_.ranges.size() ? request_.ranges[range].style : defaults;
  }

  std::size_t range_at(std::size_t offset) const {
    if (request_.ranges.empty()) return 0;
    auto found = std::upper_bound(request_.ranges.begin(), request_.ranges.end(), offset,
                                  [](std::size_t value, const StyledRange& range) { return value < range.end; });
    if (found == request_.ranges.end()) return request_.ranges.size() - 1;
    if (offset < found->start) return found == request_.ranges.begin() ? 0 : static_cast<std::size_t>(found - request_.ranges.begin());
    return static_cast<std::size_t>(found - request_.ranges.begin());
  }

  void prepare_style(std::size_t range) {
    const ShapingStyle& style = style_of(range);
    StyleFaces& faces = styles_[range];
    faces.request = FaceRequest{style.weight, style.width, style.style};
    std::vector<std::string> families;
    for (const std::string& name : style.families) {
      families.push_back(name == text_system::kSystemUiFamily ? state_.default_family : name);
    }
    for (const std::string& name : state_.fallback_families) families.push_back(name);
    for (const std::string& name : families) {
      auto match = state_.collection.match_family(name, faces.request);
      if (!match) continue;
      const bool seen = std::any_of(faces.candidates.begin(), faces.candidates.end(),
                                    [&](const FaceMatch& other) { return other.face == match->face; });
      if (!seen) faces.candidates.push_back(std::move(*match));
    }
  }

  std::size_t remember(const FaceMatch& match) {
    for (std::size_t i = 0; i < picked_.size(); ++i) {
      if (Chosen{picked_[i]} == Chosen{match}) return i;
    }
    picked_.push_back(match);
    return picked_.size() - 1;
  }

  bool covers(std::size_t face, const std::vector<char32_t>& needed) const {
    const CollectionFace& candidate = state_.collection.faces()[face];
    return std::all_of(needed.begin(), needed.end(), [&](char32_t c) { return candidate.covers(c); });
  }

  // The first face covering the cluster: colour faces first for emoji,
  // then the style's own families, then the collection in fallback order,
  // then the first family's face, whose .notdef stands in.
  std::optional<std::size_t> pick_face(const Analysis& analysis, const Grapheme& grapheme, std::size_t range) {
    StyleFaces& faces = styles_[range];
    std::vector<char32_t> needed;
    for (std::size_t i = grapheme.first; i < grapheme.last; ++i) {
      if (!ignorable(analysis.points[i].value)) needed.push_back(analysis.points[i].value);
    }
    const bool single = needed.size() == 1 && !grapheme.emoji;
    if (single) {
      auto hit = faces.memo.find(needed[0]);
      if (hit != faces.memo.end()) return hit->second;
    }
    auto choose = [&]() -> std::optional<std::size_t> {
      if (needed.empty()) {
        if (!faces.candidates.empty()) return remember(faces.candidates.front());
      }
      auto search = [&](const std::vector<char32_t>& chars, bool colour_only) -> std::optional<std::size_t> {
        for (const FaceMatch& candidate : faces.candidates) {
          if (colour_only && !state_.collection.faces()[candidate.face].color) continue;
          if (covers(candidate.face, chars)) return remember(candidate);
        }
        for (std::size_t face : state_.collection.fallback_order()) {
          if (colour_only && !state_.collection.faces()[face].color) continue;
          if (covers(face, chars)) return remember(state_.collection.match_face(face, faces.request));
        }
        return std::nullopt;
      };
      if (grapheme.emoji) {
        if (auto found = search(needed, true)) return found;
      }
      if (auto found = search(needed, false)) return found;
      if (needed.size() > 1) {
        if (auto found = search({needed.front()}, false)) return found;
      }
      if (!faces.candidates.empty()) return remember(faces.candidates.front());
      const auto& order = state_.collection.fallback_order();
      if (!order.empty()) return remember(state_.collection.match_face(order.front(), faces.request));
      return std::nullopt;
    };
    auto chosen = choose();
    if (chosen && single) faces.memo.emplace(needed[0], *chosen);
    return chosen;
  }

  RunMetrics face_metrics(const FaceMatch& match, float font_size) {
    std::shared_ptr<hb_face_t> face;
    {
      std::unique_lock write(state_.store.lock());
      face = state_.store.face_for(match.blob, match.face_index);
    }
    hb_font_t* font = hb_font_create(face.get());
    const float upem = static_cast<float>(hb_face_get_upem(face.get()));
    const RunMetrics metrics = metrics_of(font, font_size / (upem > 0 ? upem : 1000.0f));
    hb_font_destroy(font);
    return metrics;
  }

  GlyphRun shape_item(std::size_t start, std::size_t end, std::uint8_t level, std::int32_t script, std::size_t range,
                      const FaceMatch& match, const std::vector<std::size_t>& grapheme_starts) {
    const ShapingStyle& style = style_of(range);
    const float font_size = size_of(range);
    std::shared_ptr<hb_face_t> face;
    {
      std::unique_lock write(state_.store.lock());
      face = state_.store.face_for(match.blob, match.face_index);
    }
    const unsigned axes = hb_ot_var_get_axis_count(face.get());
    std::vector<int> coords(axes, 0);
    if (axes > 0) {
      std::vector<hb_variation_t> settings;
      for (const auto& variation : match.variations) settings.push_back({variation.tag, variation.value});
      hb_ot_var_normalize_variations(face.get(), settings.data(), static_cast<unsigned>(settings.size()), coords.data(),
                                     axes);
    }
    hb_font_t* font = hb_font_create(face.get());
    if (axes > 0) hb_font_set_var_coords_normalized(font, coords.data(), axes);
    const float upem = static_cast<float>(hb_face_get_upem(face.get()));
    const float scale = font_size / (upem > 0 ? upem : 1000.0f);

    hb_buffer_t* buffer = hb_buffer_create();
    hb_buffer_set_cluster_level(buffer, HB_BUFFER_CLUSTER_LEVEL_MONOTONE_GRAPHEMES);
    hb_buffer_add_utf8(buffer, request_.text.data(), static_cast<int>(request_.text.size()), static_cast<unsigned>(start),
                       static_cast<int>(end - start));
    hb_buffer_set_direction(buffer, (level & 1) ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    const char* script_name = uscript_getShortName(static_cast<UScriptCode>(script));
    hb_buffer_set_script(buffer, script_name ? hb_script_from_string(script_name, -1) : HB_SCRIPT_COMMON);
    hb_buffer_guess_segment_properties(buffer);
    std::vector<hb_feature_t> features;
    for (const auto& feature : style.features) {
      features.push_back({feature.tag, feature.value, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END});
    }
    hb_shape(font, buffer, features.data(), static_cast<unsigned>(features.size()));

    unsigned count = 0;
    const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);

    GlyphRun run;
    run.face = FaceInstance{match.blob->data, match.blob->identity, match.face_index,
                            std::vector<std::int16_t>(coords.begin(), coords.end()), match.variations, match.embolden,
                            match.skew};
    run.font_size = font_size;
    run.text_start = start;
    run.text_end = end;
    run.bidi_level = level;
    run.brush = range < request_.ranges.size() ? request_.ranges[range].brush : Brush{};
    const float embolden_extra = match.embolden ? font_size / 48.0f : 0.0f;
    run.glyphs.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
      Glyph glyph;
      glyph.id = text_system::GlyphId{infos[i].codepoint};
      glyph.x_advance = static_cast<float>(positions[i].x_advance) * scale;
      if (glyph.x_advance != 0.0f) glyph.x_advance += embolden_extra;
      glyph.x_offset = static_cast<float>(positions[i].x_offset) * scale;
      glyph.y_offset = -static_cast<float>(positions[i].y_offset) * scale;
      run.glyphs.push_back(glyph);
    }

    // Clusters start where a shaper cluster starts on a grapheme boundary.
    std::map<std::size_t, std::pair<std::uint32_t, std::uint32_t>> spans;  // start → (first glyph, last glyph)
    auto grapheme_start_at_or_before = [&](std::size_t offset) {
      auto it = std::upper_bound(grapheme_starts.begin(), grapheme_starts.end(), offset);
      return it == grapheme_starts.begin() ? grapheme_starts.front() : *(it - 1);
    };
    for (unsigned i = 0; i < count; ++i) {
      const std::size_t cluster_start = grapheme_start_at_or_before(infos[i].cluster);
      auto [it, fresh] = spans.try_emplace(cluster_start, std::pair{i, i});
      if (!fresh) {
        it->second.first = std::min(it->second.first, i);
        it->second.second = std::max(it->second.second, i);
      }
    }
    // Graphemes the shaper folded into an earlier cluster (a ligature
    // spanning them) belong to that cluster.
    for (auto it = spans.begin(); it != spans.end(); ++it) {
      Cluster cluster;
      cluster.text_start = it->first;
      auto next = std::next(it);
      cluster.text_end = next == spans.end() ? end : next->first;
      cluster.glyph_start = it->second.first;
      cluster.glyph_count = it->second.second - it->second.first + 1;
      for (std::uint32_t i = cluster.glyph_start; i < cluster.glyph_start + cluster.glyph_count; ++i) {
        cluster.advance += run.glyphs[i].x_advance;
      }
      if (style.letter_spacing != 0.0f) {
        const auto first = std::lower_bound(grapheme_starts.begin(), grapheme_starts.end(), cluster.text_start);
        const auto last = std::lower_bound(grapheme_starts.begin(), grapheme_starts.end(), cluster.text_end);
        const float spacing = style.letter_spacing * static_cast<float>(last - first);
        cluster.advance += spacing;
        run.glyphs[cluster.glyph_start + cluster.glyph_count - 1].x_advance += spacing;
      }
      run.clusters.push_back(cluster);
    }
    for (const Cluster& cluster : run.clusters) run.advance += cluster.advance;

    run.metrics = metrics_of(font, scale);

    hb_buffer_destroy(buffer);
    hb_font_destroy(font);
    return run;
  }

  EngineTextSystem::State& state_;
  const ShapingRequest& request_;
  std::vector<StyleFaces> styles_;
  std::vector<FaceMatch> picked_;
};

}  // namespace

std::expected<ShapedText, TextError> shape(EngineTextSystem& text_system, const ShapingRequest& request) {
  EngineTextSystem::State& state = StateAccess::of(text_system);
  {
    std::lock_guard cache(state.shaping_cache_mutex);
    if (const ShapedText* hit = state.shaping_cache.find(request)) return *hit;
  }
  std::lock_guard collection(state.collection_mutex);
  state.shapings.fetch_add(1, std::memory_order_relaxed);
  auto shaped = Shaper(state, request).run();
  if (shaped) {
    std::lock_guard cache(state.shaping_cache_mutex);
    state.shaping_cache.insert(request, *shaped);
  }
  return shaped;
}

}  // namespace zeph::text::engine
