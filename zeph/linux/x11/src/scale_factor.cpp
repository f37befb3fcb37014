#include <xcb/randr.h>
#include <xcb/xcb_xrm.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <vector>

#include "foundation/log.hpp"
#include "foundation/panic.hpp"
#include "server_queries.hpp"
#include "xcb_util.hpp"

namespace zeph_ce_linux::linux::x11 {

namespace {

constexpr const char* kScaleVariable = "ZEPH_X11_SCALE_FACTOR";

// The shortest text that reads back as the same float: 1.5, 2, 1.6666666.
std::string float_text(float value) {
  char text[32];
  const auto written = std::to_chars(text, text + sizeof text, value);
  return std::string(text, written.ptr);
}

bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

std::optional<std::string> environment_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return text;
}

// Monitors of RandR 1.5: the first primary one with a physical size wins,
// else the first with a physical size.
std::optional<float> monitors_factor(xcb_connection_t* connection, xcb_window_t root) {
  auto monitors = take_reply(connection, "X11 RRGetMonitors failed.", [&](xcb_generic_error_t** error) {
    return xcb_randr_get_monitors_reply(connection, xcb_randr_get_monitors(connection, root, 1), error);
  });
  if (!monitors) return std::nullopt;
  std::optional<float> first;
  for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors->get()); it.rem > 0;
       xcb_randr_monitor_info_next(&it)) {
    const auto* monitor = it.data;
    if (monitor->width_in_millimeters == 0 || monitor->height_in_millimeters == 0) continue;
    const float factor = dpi_factor(monitor->width, monitor->height, monitor->width_in_millimeters,
                                    monitor->height_in_millimeters);
    if (monitor->primary) return factor;
    if (!first) first = factor;
  }
  return first;
}

using OutputReply = XOwned<xcb_randr_get_output_info_reply_t>;
using CrtcReply = XOwned<xcb_randr_get_crtc_info_reply_t>;

bool has_physical_size(const xcb_randr_get_output_info_reply_t& output) {
  return output.mm_width != 0 && output.mm_height != 0;
}

// Servers before RandR 1.5: the primary output's CRTC, else any CRTC that
// drives a connected output with a physical size.
std::optional<float> outputs_factor(xcb_connection_t* connection, xcb_window_t root) {
  auto primary = take_reply(connection, "X11 RRGetOutputPrimary failed.", [&](xcb_generic_error_t** error) {
    return xcb_randr_get_output_primary_reply(connection, xcb_randr_get_output_primary(connection, root), error);
  });
  if (!primary) return std::nullopt;
  const xcb_randr_output_t primary_output = (*primary)->output;
  auto primary_info = take_reply(connection, "X11 RRGetOutputInfo failed.", [&](xcb_generic_error_t** error) {
    return xcb_randr_get_output_info_reply(connection, xcb_randr_get_output_info(connection, primary_output, 0), error);
  });
  if (!primary_info) return std::nullopt;
  const auto& info = **primary_info;
  if (info.connection == XCB_RANDR_CONNECTION_CONNECTED && info.crtc != XCB_NONE && has_physical_size(info)) {
    auto crtc = take_reply(connection, "X11 RRGetCrtcInfo failed.", [&](xcb_generic_error_t** error) {
      return xcb_randr_get_crtc_info_reply(connection, xcb_randr_get_crtc_info(connection, info.crtc, 0), error);
    });
    if (!crtc) return std::nullopt;
    if ((*crtc)->width != 0 && (*crtc)->height != 0) {
      return dpi_factor((*crtc)->width, (*crtc)->height, info.mm_width, info.mm_height);
    }
  }

  auto resources = take_reply(connection, "X11 RRGetScreenResourcesCurrent failed.", [&](xcb_generic_error_t** error) {
    return xcb_randr_get_screen_resources_current_reply(
        connection, xcb_randr_get_screen_resources_current(connection, root), error);
  });
  if (!resources) return std::nullopt;
  const auto* crtc_ids = xcb_randr_get_screen_resources_current_crtcs(resources->get());
  const int crtc_count = xcb_randr_get_screen_resources_current_crtcs_length(resources->get());
  // Every request goes out before the first reply is read.
  std::vector<xcb_randr_get_crtc_info_cookie_t> crtc_cookies;
  for (int i = 0; i < crtc_count; ++i) crtc_cookies.push_back(xcb_randr_get_crtc_info(connection, crtc_ids[i], 0));
  std::vector<CrtcReply> kept;
  std::set<xcb_randr_output_t> outputs;
  for (auto cookie : crtc_cookies) {
    xcb_generic_error_t* error = nullptr;
    CrtcReply crtc(xcb_randr_get_crtc_info_reply(connection, cookie, &error));
    std::free(error);
    if (!crtc || crtc->width == 0 || crtc->height == 0 || crtc->num_outputs == 0) continue;
    const auto* crtc_outputs = xcb_randr_get_crtc_info_outputs(crtc.get());
    for (int k = 0; k < crtc->num_outputs; ++k) outputs.insert(crtc_outputs[k]);
    kept.push_back(std::move(crtc));
  }
  std::vector<std::pair<xcb_randr_output_t, xcb_randr_get_output_info_cookie_t>> output_cookies;
  for (auto output : outputs) output_cookies.emplace_back(output, xcb_randr_get_output_info(connection, output, 0));
  std::map<xcb_randr_output_t, OutputReply> infos;
  for (auto& [output, cookie] : output_cookies) {
    xcb_generic_error_t* error = nullptr;
    OutputReply reply(xcb_randr_get_output_info_reply(connection, cookie, &error));
    std::free(error);
    if (reply) infos.emplace(output, std::move(reply));
  }
  for (const auto& crtc : kept) {
    const auto* crtc_outputs = xcb_randr_get_crtc_info_outputs(crtc.get());
    for (int k = 0; k < crtc->num_outputs; ++k) {
      if (crtc_outputs[k] == primary_output) continue;
      const auto found = infos.find(crtc_outputs[k]);
      if (found == infos.end()) continue;
      const auto& output = *found->second;
      if (output.connection != XCB_RANDR_CONNECTION_CONNECTED || !has_physical_size(output)) continue;
      return dpi_factor(crtc->width, crtc->height, output.mm_width, output.mm_height);
    }
  }
  return std::nullopt;
}

}  // namespace

const xcb_screen_t* screen_at(xcb_connection_t* connection, std::size_t index) {
  auto it = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (std::size_t i = 0; it.rem > 0; ++i, xcb_screen_next(&it)) {
    if (i == index) return it.data;
  }
  return nullptr;
}

std::optional<float> randr_scale_factor(xcb_connection_t* connection, std::size_t screen_index) {
  const auto* screen = screen_at(connection, screen_index);
  if (screen == nullptr) return std::nullopt;
  auto version = take_reply(connection, "X11 RRQueryVersion failed.", [&](xcb_generic_error_t** error) {
    return xcb_randr_query_version_reply(connection, xcb_randr_query_version(connection, 1, 6), error);
  });
  if (!version) return std::nullopt;
  const auto major = (*version)->major_version;
  const auto minor = (*version)->minor_version;
  if (major > 1 || (major == 1 && minor >= 5)) return monitors_factor(connection, screen->root);
  return outputs_factor(connection, screen->root);
}

float compute_scale_factor(xcb_connection_t* connection, xcb_xrm_database_t* database, std::size_t screen_index) {
  if (auto value = environment_text(kScaleVariable)) {
    if (lower(*value) == "randr") {
      if (auto factor = randr_scale_factor(connection, screen_index)) {
        foundation::log::info(kClientLogTarget, std::string("Using RandR scale factor from ") + kScaleVariable +
                                                    "=randr: " + float_text(*factor));
        return *factor;
      }
      foundation::log::warn(kClientLogTarget, "Failed to calculate RandR scale factor, falling back to default");
      return 1.0f;
    }
    if (!value->empty()) {
      auto factor = explicit_scale_factor(kScaleVariable, *value);
      if (!factor) foundation::fatal(factor.error());
      foundation::log::info(kClientLogTarget,
                            std::string("Using scale factor from ") + kScaleVariable + ": " + float_text(*factor));
      return *factor;
    }
  }

  if (database != nullptr) {
    char* raw = nullptr;
    if (xcb_xrm_resource_get_string(database, "Xft.dpi", "Xft.dpi", &raw) >= 0 && raw != nullptr) {
      const std::string text(raw);
      std::free(raw);
      if (valid_utf8(text)) {
        if (auto dpi = parse_float(text)) {
          const float factor = *dpi / 96.0f;
          if (std::isnormal(factor) && factor > 0.0f) {
            foundation::log::info(kClientLogTarget, "Using scale factor from Xft.dpi: " + float_text(factor));
            return factor;
          }
          // Zero, negative, infinite or not a number: no scale at all, so
          // the next setting decides.
          foundation::log::warn(kClientLogTarget, "Ignoring Xft.dpi " + text + ": its scale factor " +
                                                      float_text(factor) + " is not a positive normal number");
        }
      }
    }
  }

  if (auto value = environment_text("GDK_SCALE")) {
    if (auto scale = parse_gdk_scale(*value)) {
      const auto factor = static_cast<float>(*scale);
      foundation::log::info(kClientLogTarget, "Using scale factor from GDK_SCALE: " + float_text(factor));
      return factor;
    }
  }

  if (auto factor = randr_scale_factor(connection, screen_index)) {
    foundation::log::info(kClientLogTarget, "Using RandR scale factor: " + float_text(*factor));
    return *factor;
  }
  foundation::log::info(kClientLogTarget, "Using default scale factor: 1.0");
  return 1.0f;
}

}  // namespace zeph_ce_linux::linux::x11
