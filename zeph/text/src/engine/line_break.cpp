// Line breaking (greedy fill at ICU's break opportunities, hanging
// trailing white space, emergency breaks between clusters), each line's
// bidi reordering, vertical metrics, alignment and justification, and the
// glyphs placed per visual line.

#include <unicode/ubidi.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/segmentation.hpp"
#include "zeph/text/paragraph.hpp"

namespace zeph::text::engine {

namespace {

// Sums of the same advances in another order may differ in the last bits;
// a line that fits to within this many pixels fits.
constexpr float kFitSlack = 1.0f / 1024.0f;

// One unit line breaking places: a cluster of a glyph run or an inline box.
struct Atom {
  std::size_t run = 0;
  std::size_t cluster = 0;  // in the run; unused for a box
  bool box = false;
  std::size_t start = 0;
  std::size_t end = 0;
  float advance = 0.0f;
  bool whitespace = false;
  bool hard_break = false;
};

struct LineSpan {
  std::size_t first = 0;  // atoms
  std::size_t last = 0;
  bool hard_break = false;
};

std::vector<Atom> atoms_of(const ShapedText& shaped, std::string_view text) {
  std::vector<Atom> atoms;
  const auto& runs = shaped.runs();
  for (std::size_t r = 0; r < runs.size(); ++r) {
    if (const auto* box = std::get_if<InlineBoxRun>(&runs[r])) {
      const std::size_t at = std::min(box->box.index, text.size());
      atoms.push_back({r, 0, true, at, at, box->box.width, false, false});
      continue;
    }
    const GlyphRun& run = std::get<GlyphRun>(runs[r]);
    for (std::size_t c = 0; c < run.clusters.size(); ++c) {
      const Cluster& cluster = run.clusters[c];
      Atom atom{r, c, false, cluster.text_start, cluster.text_end, cluster.advance, true, false};
      for (std::size_t at = cluster.text_start; at < cluster.text_end;) {
        const char32_t ch = char_at(text, at);
        if (is_forced_break_char(ch)) atom.hard_break = true;
        // Format characters (bidi marks and controls, joiners) take no
        // room and trail like white space, so a closing control never
        // starts a line of its own nor makes the spaces before it count.
        if (!is_white_space(ch) && !is_format_char(ch)) atom.whitespace = false;
        at += ch < 0x80 ? 1 : ch < 0x800 ? 2 : ch < 0x10000 ? 3 : 4;
      }
      // A forced break takes no room on its line.
      if (atom.hard_break) atom.advance = 0.0f;
      atoms.push_back(atom);
    }
  }
  return atoms;
}

class Breaker {
 public:
  Breaker(const std::vector<Atom>& atoms, std::string_view text, const WrapSettings& wrap)
      : atoms_(atoms), text_(text), wrap_(wrap) {}

  std::vector<LineSpan> run() {
    // Break opportunities by byte offset: false soft, true forced.
    const auto opportunities = line_break_opportunities(text_);
    std::size_t next = 0;
    std::size_t segment_start = 0;
    for (std::size_t a = 0; a < atoms_.size(); ++a) {
      const std::size_t end = atoms_[a].end;
      while (next < opportunities.size() && opportunities[next].offset < end) ++next;
      const bool at_opportunity = next < opportunities.size() && opportunities[next].offset == end;
      const bool box_edge = atoms_[a].box || (a + 1 < atoms_.size() && atoms_[a + 1].box);
      const bool last = a + 1 == atoms_.size();
      // A break may fall only where the next atom starts a new cluster.
      const bool boundary = last || atoms_[a + 1].start >= end;
      if (last || (boundary && (at_opportunity || box_edge)) || atoms_[a].hard_break) {
        add_segment(segment_start, a + 1, atoms_[a].hard_break);
        segment_start = a + 1;
      }
    }
    if (line_open_ || lines_.empty() || lines_.back().hard_break) {
      lines_.push_back({line_first_, atoms_.size(), false});
    }
    return lines_;
  }

 private:
  bool wrapping() const {
    if (!wrap_.width) return false;
    if (wrap_.mode == 0) return true;
    if (wrap_.mode == 1) return wrap_.line_count >= 2 && lines_.size() < wrap_.line_count - 1;
    return false;
  }
  float limit() const { return *wrap_.width + kFitSlack; }

  void emit(std::size_t end, bool hard) {
    lines_.push_back({line_first_, end, hard});
    line_first_ = end;
    committed_ = 0.0f;
    line_open_ = false;
  }

  void add_segment(std::size_t first, std::size_t last, bool hard) {
    float total = 0.0f;
    float trailing = 0.0f;
    for (std::size_t a = first; a < last; ++a) total += atoms_[a].advance;
    for (std::size_t a = last; a > first && atoms_[a - 1].whitespace; --a) trailing += atoms_[a - 1].advance;
    const float visible = total - trailing;
    // A segment with nothing visible (white space, closing controls) keeps
    // the spaces before it trailing, so it never moves to a new line.
    if (wrapping() && line_open_ && visible > 0.0f && committed_ + visible > limit()) emit(first, false);
    if (wrapping() && !line_open_ && visible > limit()) {
      // Wider than a whole line: break between its clusters, at least one
      // per line, white space hanging.
      for (std::size_t a = first; a < last; ++a) {
        const Atom& atom = atoms_[a];
        if (wrapping() && line_open_ && !atom.whitespace && committed_ + atom.advance > limit()) emit(a, false);
        committed_ += atom.advance;
        line_open_ = true;
      }
    } else {
      committed_ += total;
      line_open_ = true;
    }
    if (hard) emit(last, true);
  }

  const std::vector<Atom>& atoms_;
  std::string_view text_;
  WrapSettings wrap_;
  std::vector<LineSpan> lines_;
  std::size_t line_first_ = 0;
  float committed_ = 0.0f;
  bool line_open_ = false;
};

float alignment_offset(Alignment alignment, bool rtl, float container, float width) {
  const float free = container - width;
  switch (alignment) {
    case Alignment::Start:
    case Alignment::Justified:
      return rtl ? free : 0.0f;
    case Alignment::End:
      return rtl ? 0.0f : free;
    case Alignment::Left:
      return 0.0f;
    case Alignment::Centre:
      return free * 0.5f;
    case Alignment::Right:
      return free;
  }
  return 0.0f;
}

}  // namespace

Paragraph Paragraph::layout(ShapedText shaped, std::string text, const LayoutSettings& settings) {
  auto data = std::make_shared<Data>();
  data->text = std::move(text);
  data->shaped = std::move(shaped);
  const auto& runs = data->shaped.runs();
  const std::string_view view = data->text;
  const std::uint8_t base_level = data->shaped.base_level();

  const std::vector<Atom> atoms = atoms_of(data->shaped, view);
  for (const Atom& atom : atoms) data->inline_box_count += atom.box ? 1 : 0;
  const std::vector<LineSpan> spans = Breaker(atoms, view, settings.wrap).run();

  // Byte ranges of the lines, then their levels after rule L1.
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  std::size_t cursor = 0;
  for (const LineSpan& span : spans) {
    std::size_t end = cursor;
    for (std::size_t a = span.first; a < span.last; ++a) end = std::max(end, atoms[a].end);
    ranges.emplace_back(cursor, end);
    cursor = end;
  }
  if (!ranges.empty()) ranges.back().second = view.size();
  const std::vector<std::uint8_t> levels = line_levels(view, ranges);

  float top = 0.0f;
  for (std::size_t l = 0; l < spans.size(); ++l) {
    const LineSpan& span = spans[l];
    Line line;
    line.text_start = ranges[l].first;
    line.text_end = ranges[l].second;
    line.hard_break = span.hard_break;
    line.base_level = base_level;

    // Items in logical order: pieces of runs of one level.
    std::vector<LineItem> logical;
    for (std::size_t a = span.first; a < span.last; ++a) {
      const Atom& atom = atoms[a];
      if (atom.box) {
        LineItem item;
        item.run = atom.run;
        item.inline_box = true;
        item.text_start = item.text_end = atom.start;
        item.bidi_level = std::get<InlineBoxRun>(runs[atom.run]).bidi_level;
        item.advance = atom.advance;
        logical.push_back(std::move(item));
        continue;
      }
      const GlyphRun& run = std::get<GlyphRun>(runs[atom.run]);
      const std::uint8_t level = atom.start < levels.size() ? levels[atom.start] : run.bidi_level;
      if (logical.empty() || logical.back().inline_box || logical.back().run != atom.run ||
          logical.back().bidi_level != level) {
        LineItem item;
        item.run = atom.run;
        item.text_start = atom.start;
        item.bidi_level = level;
        logical.push_back(std::move(item));
      }
      const Cluster& cluster = run.clusters[atom.cluster];
      logical.back().clusters.push_back({atom.start, atom.end, cluster.glyph_start, cluster.glyph_count, atom.advance,
                                         0.0f, atom.whitespace, atom.hard_break});
      logical.back().text_end = atom.end;
    }

    // Trailing white space hangs past the line's end.
    float trailing = 0.0f;
    bool in_tail = true;
    for (auto item = logical.rbegin(); item != logical.rend() && in_tail; ++item) {
      if (item->inline_box) break;
      for (auto cluster = item->clusters.rbegin(); cluster != item->clusters.rend(); ++cluster) {
        if (!cluster->whitespace) {
          in_tail = false;
          break;
        }
        trailing += cluster->advance;
      }
    }
    for (const LineItem& item : logical) {
      for (const LineCluster& cluster : item.clusters) line.advance += cluster.advance;
      if (item.inline_box) line.advance += item.advance;
    }
    line.width = line.advance - trailing;

    // Visual order (rule L2 over the items' levels).
    line.items.reserve(logical.size());
    if (!logical.empty()) {
      std::vector<UBiDiLevel> item_levels;
      for (const LineItem& item : logical) item_levels.push_back(item.bidi_level);
      std::vector<std::int32_t> order(logical.size());
      ubidi_reorderVisual(item_levels.data(), static_cast<std::int32_t>(item_levels.size()), order.data());
      for (std::int32_t index : order) line.items.push_back(std::move(logical[static_cast<std::size_t>(index)]));
    }

    // Vertical metrics from the runs on the line.
    float ascent = 0.0f;
    float descent = 0.0f;
    float gap = 0.0f;
    bool measured = false;
    for (const LineItem& item : line.items) {
      if (item.inline_box) continue;
      const RunMetrics& metrics = std::get<GlyphRun>(runs[item.run]).metrics;
      ascent = std::max(ascent, metrics.ascent);
      descent = std::max(descent, metrics.descent);
      gap = std::max(gap, metrics.line_gap);
      measured = true;
    }
    if (!measured) {
      ascent = data->shaped.default_metrics().ascent;
      descent = data->shaped.default_metrics().descent;
      gap = data->shaped.default_metrics().line_gap;
    }
    for (const LineItem& item : line.items) {
      if (item.inline_box) ascent = std::max(ascent, std::get<InlineBoxRun>(runs[item.run]).box.height);
    }
    line.ascent = ascent;
    line.descent = descent;
    line.top = top;
    if (settings.line_height) {
      line.bottom = top + *settings.line_height;
      line.baseline = top + (*settings.line_height - (ascent + descent)) * 0.5f + ascent;
    } else {
      line.bottom = top + ascent + descent + gap;
      line.baseline = top + gap * 0.5f + ascent;
    }
    top = line.bottom;
    data->lines.push_back(std::move(line));
  }

  // Alignment inside the wrap width, the fixed line width, or the widest line.
  const bool wrapped = settings.wrap.width && std::isfinite(*settings.wrap.width) && settings.wrap.mode != 2 &&
                       *settings.wrap.width < std::numeric_limits<float>::max();
  float widest = 0.0f;
  for (const Line& line : data->lines) widest = std::max(widest, line.width);
  const float container = wrapped                    ? *settings.wrap.width
                          : settings.fixed_line_width ? settings.line_width
                                                      : widest;
  for (std::size_t l = 0; l < data->lines.size(); ++l) {
    Line& line = data->lines[l];
    const bool rtl = (line.base_level & 1) != 0;
    if (settings.alignment == Alignment::Justified && l + 1 < data->lines.size() && !line.hard_break &&
        container > line.width) {
      // Stretch the spaces between words (not the hanging ones).
      std::vector<LineCluster*> spaces;
      std::vector<LineCluster*> in_logical;
      std::vector<LineItem*> by_text;
      for (LineItem& item : line.items) by_text.push_back(&item);
      std::stable_sort(by_text.begin(), by_text.end(),
                       [](const LineItem* a, const LineItem* b) { return a->text_start < b->text_start; });
      for (LineItem* item : by_text) {
        for (LineCluster& cluster : item->clusters) in_logical.push_back(&cluster);
      }
      bool seen_visible = false;
      for (LineCluster* cluster : in_logical) {
        if (!cluster->whitespace) {
          seen_visible = true;
          continue;
        }
        if (seen_visible && !cluster->hard_break && cluster->advance > 0.0f) spaces.push_back(cluster);
      }
      // Drop the hanging tail.
      while (!spaces.empty()) {
        auto it = std::find(in_logical.begin(), in_logical.end(), spaces.back());
        const bool tail = std::all_of(it, in_logical.end(), [](const LineCluster* c) { return c->whitespace; });
        if (!tail) break;
        spaces.pop_back();
      }
      if (!spaces.empty()) {
        const float extra = (container - line.width) / static_cast<float>(spaces.size());
        for (LineCluster* space : spaces) space->advance += extra;
        line.advance += container - line.width;
        line.width = container;
      }
    }
    float start = alignment_offset(settings.alignment, rtl, container, line.width);
    // Right to left, the hanging white space sits left of the start.
    if (rtl) start -= line.advance - line.width;
    line.x = start;
    float x = start;
    for (LineItem& item : line.items) {
      item.x = x;
      if (!item.inline_box) {
        item.advance = 0.0f;
        const bool odd = (item.bidi_level & 1) != 0;
        const std::size_t count = item.clusters.size();
        for (std::size_t i = 0; i < count; ++i) {
          LineCluster& cluster = item.clusters[odd ? count - 1 - i : i];
          cluster.x = x + item.advance;
          item.advance += cluster.advance;
        }
      }
      x += item.advance;
    }
  }

  // Glyphs and boxes placed per visual line.
  for (Line& line : data->lines) {
    for (const LineItem& item : line.items) {
      if (item.inline_box) {
        const InlineBox& box = std::get<InlineBoxRun>(runs[item.run]).box;
        line.inline_boxes.push_back({box.id, item.x, line.baseline - box.height, box.width, box.height});
        continue;
      }
      const GlyphRun& run = std::get<GlyphRun>(runs[item.run]);
      PlacedGlyphRun placed;
      placed.run = item.run;
      placed.x_start = item.x;
      placed.x_end = item.x + item.advance;
      // Clusters in visual order; each cluster's glyphs from its left edge.
      const bool odd = (item.bidi_level & 1) != 0;
      const std::size_t count = item.clusters.size();
      for (std::size_t i = 0; i < count; ++i) {
        const LineCluster& cluster = item.clusters[odd ? count - 1 - i : i];
        if (cluster.hard_break) continue;
        float x = cluster.x;
        // The shaped run keeps its own glyph order; a right-to-left run's
        // clusters walk its glyphs backward, and each cluster's glyph span
        // reads left to right either way.
        const std::uint32_t first = cluster.glyph_start;
        for (std::uint32_t g = first; g < first + cluster.glyph_count && g < run.glyphs.size(); ++g) {
          const Glyph& glyph = run.glyphs[g];
          placed.glyphs.push_back({glyph.id, x + glyph.x_offset, glyph.y_offset});
          x += glyph.x_advance;
        }
      }
      line.glyph_runs.push_back(std::move(placed));
    }
  }

  for (std::size_t l = 0; l < data->lines.size(); ++l) {
    const Line& line = data->lines[l];
    for (std::size_t i = 0; i < line.items.size(); ++i) {
      for (std::size_t c = 0; c < line.items[i].clusters.size(); ++c) {
        data->by_text.push_back({line.items[i].clusters[c].text_start, l, i, c});
      }
    }
  }
  std::sort(data->by_text.begin(), data->by_text.end(),
            [](const ClusterEntry& a, const ClusterEntry& b) { return a.text_start < b.text_start; });
  for (const Line& line : data->lines) data->width = std::max(data->width, line.width);
  data->height = data->lines.empty() ? 0.0f : data->lines.back().bottom;
  return Paragraph(std::move(data));
}

}  // namespace zeph::text::engine
