#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The launch component's provider slots, gathered in one record that
// start-up installs before any open runs; they are read without locking
// afterwards. An empty slot skips its step or uses the default its reader
// documents.
namespace quarn_launch::seam {

// Level ("info", "warn", "error") and message, for the application log.
using LaunchLog = std::function<void(std::string_view level, std::string_view message)>;
using TextProvider = std::function<std::string()>;
struct OpenProjectEvent {
  std::string editor_version;
  std::optional<std::string> product_guid;
  std::optional<std::string> cloud_project_id;
  std::optional<std::string> build_target;
  std::string source;
};
using OpenProjectEventSink = std::function<void(const OpenProjectEvent& event)>;
using PathHook = std::function<void(std::string_view project_path)>;
using PathOffer = std::function<bool(std::string_view project_path)>;
struct CreateOffer {
  std::string folder_name;
  std::string parent_folder;
  std::string template_path;
  std::string organization_id;
  std::string cloud_project_id;
  bool version_control = false;
};
using CreateOfferSink = std::function<bool(const CreateOffer& offer)>;

// The component's context: every slot it reads, empty where not given.
struct Providers {
  LaunchLog launch_log;
  TextProvider session_id_provider;
  TextProvider cloud_environment_provider;
  OpenProjectEventSink open_project_event;
  PathHook pre_launch_hook;
  PathOffer connected_open;
  PathOffer connected_activate;
  CreateOfferSink connected_create;
};

// Fills each slot that `providers` gives and that is still empty: a slot
// keeps its first provider, and the slots it leaves empty keep what they hold.
void install(Providers providers);

const LaunchLog& launch_log();
const TextProvider& session_id_provider();
const TextProvider& cloud_environment_provider();
const OpenProjectEventSink& open_project_event();
const PathHook& pre_launch_hook();
const PathOffer& connected_open();
const PathOffer& connected_activate();
const CreateOfferSink& connected_create();

}  // namespace quarn_launch::seam

namespace quarn_launch {

// Writes one line through the launch log slot (nothing when it is empty).
void log_launch(std::string_view level, std::string_view message);

}  // namespace quarn_launch
