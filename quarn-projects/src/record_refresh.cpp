// The refresh of one registered project: the folder is read on an I/O
// thread of the worker, under two time limits; a folder that misses them is
// kept out of later passes for a while, with the rest of its volume.
#include <condition_variable>
#include <deque>
#include <thread>

#include <pthread.h>

#include "foundation/ascii.hpp"
#include "quarn_projects/project_refresh.hpp"
#include "quarn_projects/record.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_projects::project_refresh {

using quarn_store::Json;

namespace {

std::atomic<std::size_t>& io_thread_count() {
  static std::atomic<std::size_t> count{0};
  return count;
}

// One reply channel per job: a late reply of an abandoned read lands in a
// channel nobody looks at any more.
struct ReplyChannel {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<ProjectFactsReply> replies;
  bool receiver_gone = false;
  bool sender_gone = false;
};

struct ReplySender {
  std::shared_ptr<ReplyChannel> channel;
  bool operator()(ProjectFactsReply reply) const {
    std::lock_guard lock(channel->mutex);
    if (channel->receiver_gone) return false;
    channel->replies.push_back(std::move(reply));
    channel->ready.notify_all();
    return true;
  }
};

// Closes the sending side when the reader is done with the job.
struct SenderGuard {
  std::shared_ptr<ReplyChannel> channel;
  ~SenderGuard() {
    std::lock_guard lock(channel->mutex);
    channel->sender_gone = true;
    channel->ready.notify_all();
  }
};

enum class Wait : unsigned char { Reply, TimedOut, Closed };

Wait wait_reply(ReplyChannel& channel, std::chrono::nanoseconds limit, ProjectFactsReply& out) {
  std::unique_lock lock(channel.mutex);
  const bool got = channel.ready.wait_for(lock, limit, [&] { return !channel.replies.empty() || channel.sender_gone; });
  if (!channel.replies.empty()) {
    out = std::move(channel.replies.front());
    channel.replies.pop_front();
    return Wait::Reply;
  }
  return got ? Wait::Closed : Wait::TimedOut;
}

void drop_receiver(ReplyChannel& channel) {
  std::lock_guard lock(channel.mutex);
  channel.receiver_gone = true;
  channel.replies.clear();
}

struct QueuedJob {
  ProjectFactsJob job;
  std::shared_ptr<ReplyChannel> channel;
};

void run_job(const FactsReader& reader, QueuedJob queued, const FolderProbe& probe) {
  SenderGuard guard{queued.channel};
  const ReplySink sink = ReplySender{queued.channel};
  reader(std::move(queued.job), sink, probe);
}

}  // namespace

// The job channel of one I/O thread.
struct RefreshWorkerSlot::Thread {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<QueuedJob> jobs;
  bool closed = false;
};

struct SlotAccess {
  static bool start(RefreshWorkerSlot& slot, const FolderProbe& probe) {
    if (io_thread_count().load() >= kMaxLiveIoThreads) return false;
    auto thread = std::make_shared<RefreshWorkerSlot::Thread>();
    io_thread_count().fetch_add(1);
    try {
      std::thread([thread, reader = slot.reader_, &probe] {
        pthread_setname_np(pthread_self(), "quarn-project-r");
        while (true) {
          QueuedJob queued;
          {
            std::unique_lock lock(thread->mutex);
            thread->ready.wait(lock, [&] { return thread->closed || !thread->jobs.empty(); });
            if (thread->jobs.empty()) break;
            queued = std::move(thread->jobs.front());
            thread->jobs.pop_front();
          }
          run_job(reader, std::move(queued), probe);
        }
        io_thread_count().fetch_sub(1);
      }).detach();
    } catch (const std::system_error&) {
      io_thread_count().fetch_sub(1);
      return false;
    }
    slot.thread_ = std::move(thread);
    return true;
  }

  static bool send(RefreshWorkerSlot& slot, QueuedJob& queued) {
    auto& thread = *slot.thread_;
    std::lock_guard lock(thread.mutex);
    if (thread.closed) return false;
    thread.jobs.push_back(std::move(queued));
    thread.ready.notify_all();
    return true;
  }

  static const FactsReader& reader(const RefreshWorkerSlot& slot) { return slot.reader_; }
};

RefreshWorkerSlot::RefreshWorkerSlot() : RefreshWorkerSlot(FactsReader{}) {}

RefreshWorkerSlot::RefreshWorkerSlot(FactsReader reader) : reader_(std::move(reader)) {
  if (!reader_) reader_ = read_project_facts;
}

RefreshWorkerSlot::~RefreshWorkerSlot() { clear(); }

bool RefreshWorkerSlot::empty() const { return thread_ == nullptr; }

void RefreshWorkerSlot::clear() {
  if (!thread_) return;
  {
    std::lock_guard lock(thread_->mutex);
    thread_->closed = true;
    thread_->ready.notify_all();
  }
  thread_.reset();
}

std::size_t live_io_threads() { return io_thread_count().load(); }

RefreshQuarantine& refresh_quarantine() {
  static RefreshQuarantine quarantine;
  return quarantine;
}

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// "<prefix><name>" up to the next '/' when the name is not empty.
std::optional<std::string> mount_key(std::string_view path, std::string_view prefix) {
  if (!path.starts_with(prefix)) return std::nullopt;
  const std::size_t end = path.find('/', prefix.size());
  if (end == prefix.size()) return std::nullopt;
  return std::string(path.substr(0, end));
}

}  // namespace

std::string volume_key(std::string_view path) {
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    std::size_t i = 2;
    const std::size_t server_start = i;
    while (i < path.size() && !is_separator(path[i])) ++i;
    const std::string_view server = path.substr(server_start, i - server_start);
    while (i < path.size() && is_separator(path[i])) ++i;
    const std::size_t share_start = i;
    while (i < path.size() && !is_separator(path[i])) ++i;
    const std::string_view share = path.substr(share_start, i - share_start);
    if (!server.empty() && !share.empty()) return "\\\\" + foundation::ascii_lowercase(server) + "\\" + foundation::ascii_lowercase(share);
  }
  if (path.size() >= 2 && foundation::is_ascii_alpha(path[0]) && path[1] == ':') {
    return std::string(1, foundation::ascii_lower(path[0])) + ":";
  }
  if (auto key = mount_key(path, "/Volumes/")) return *key;
  if (auto key = mount_key(path, "/mnt/")) return *key;
  if (auto user = mount_key(path, "/media/")) {
    // Removable drives mount as /media/<user>/<label>: one slow stick must
    // not keep every other drive of that user out of the refresh.
    if (auto drive = mount_key(path, *user + "/")) return *drive;
    return *user;
  }
  return std::string(path);
}

namespace {

ProjectFactsJob build_job(std::string_view path, const Json& record, const RefreshOptions& options) {
  ProjectFactsJob job;
  job.path = std::string(path);
  job.show_product_names = options.show_product_names;
  if (!record.is_object()) {
    job.force_full_read = true;
    return job;
  }
  const Json* fingerprint = quarn_store::find_member(record, "sourceFingerprint");
  if (fingerprint != nullptr && fingerprint->is_string()) job.previous_fingerprint = fingerprint->get<std::string>();
  const Json* last_modified = quarn_store::find_member(record, "lastModified");
  job.force_full_read = last_modified == nullptr || last_modified->is_null();
  if (job.previous_fingerprint) {
    const std::size_t bar = job.previous_fingerprint->find('|');
    const Json* pipeline = quarn_store::find_member(record, "renderPipeline");
    job.force_pipeline_detection = bar != std::string::npos &&
                                   std::string_view(*job.previous_fingerprint).substr(bar + 1).starts_with("spn:") &&
                                   pipeline != nullptr && pipeline->is_string() &&
                                   pipeline->get<std::string>() == "Unknown";
  }
  const Json* corvane = quarn_store::find_member(record, "corvaneOrgId");
  if (corvane != nullptr && corvane->is_string() && !corvane->get<std::string>().empty()) {
    const Json* cloud = quarn_store::find_member(record, "cloudProjectId");
    const Json* org = quarn_store::find_member(record, "organizationId");
    job.keep_cloud_project_id = cloud != nullptr && !cloud->is_null();
    job.keep_organization_id = org != nullptr && !org->is_null();
  }
  return job;
}

void quarantine(std::string_view path, const RefreshOptions& options) {
  const Instant deadline = options.pass_started + options.quarantine_for;
  std::lock_guard lock(options.quarantine->mutex);
  options.quarantine->by_path.insert_or_assign(std::string(path), deadline);
  options.quarantine->by_volume.insert_or_assign(volume_key(path), deadline);
}

bool quarantined(std::string_view path, const RefreshOptions& options) {
  const std::string volume = volume_key(path);
  auto& q = *options.quarantine;
  std::lock_guard lock(q.mutex);
  auto by_path = q.by_path.find(path);
  auto by_volume = q.by_volume.find(volume);
  if (by_path == q.by_path.end() && by_volume == q.by_volume.end()) return false;
  Instant deadline = Instant::min();
  if (by_path != q.by_path.end()) deadline = by_path->second;
  if (by_volume != q.by_volume.end()) deadline = std::max(deadline, by_volume->second);
  if (options.pass_started < deadline) return true;
  if (by_path != q.by_path.end()) q.by_path.erase(by_path);
  if (by_volume != q.by_volume.end()) q.by_volume.erase(by_volume);
  return false;
}

}  // namespace

RefreshOutcome refresh_record(std::string_view path, const Json& record, const RefreshOptions& options,
                              const FolderProbe& probe, RefreshWorkerSlot& slot) {
  if (quarantined(path, options)) return {};
  QueuedJob queued{build_job(path, record, options), std::make_shared<ReplyChannel>()};
  auto channel = queued.channel;

  bool handed_over = false;
  if (slot.empty()) {
    if (!SlotAccess::start(slot, probe)) {
      // With too many I/O threads stuck on hung folders, reading here could
      // hang the worker as well: the folder waits for a later pass.
      if (live_io_threads() >= kMaxLiveIoThreads) return {};
      run_job(SlotAccess::reader(slot), std::move(queued), probe);
      handed_over = true;
    }
  }
  if (!handed_over && !SlotAccess::send(slot, queued)) {
    slot.clear();
    run_job(SlotAccess::reader(slot), std::move(queued), probe);
  }

  // A time-out abandons the I/O thread and quarantines the folder; a
  // closed channel only abandons the thread.
  const auto await = [&](std::chrono::nanoseconds limit, ProjectFactsReply& out) {
    const Wait wait = wait_reply(*channel, limit, out);
    if (wait == Wait::Reply) return true;
    drop_receiver(*channel);
    slot.clear();
    if (wait == Wait::TimedOut) quarantine(path, options);
    return false;
  };
  ProjectFactsReply reply;
  Facts facts;
  if (!await(options.start_timeout, reply)) return {};
  if (std::holds_alternative<FolderMissing>(reply)) {
    facts.changes = {FactChange::set("lastModified", Json(nullptr)), FactChange::remove("sourceFingerprint")};
  } else if (std::holds_alternative<FolderPresent>(reply)) {
    if (!await(options.read_timeout, reply)) return {};
    if (std::holds_alternative<Unchanged>(reply)) return {};
    if (!std::holds_alternative<Facts>(reply)) {
      drop_receiver(*channel);
      slot.clear();
      return {};
    }
    facts = std::move(std::get<Facts>(reply));
  } else {
    drop_receiver(*channel);
    slot.clear();
    return {};
  }

  RefreshOutcome outcome;
  if (facts.cloud_link_state != CloudLinkState::Undetermined) {
    CloudLinkState record_state = CloudLinkState::Undetermined;
    const Json* fingerprint = quarn_store::find_member(record, "sourceFingerprint");
    if (options.bulk_pass && record.is_object() && fingerprint != nullptr && fingerprint->is_string() &&
        fingerprint_has_settings_facts(fingerprint->get<std::string>())) {
      record_state = record_has_cloud_link(record) ? CloudLinkState::Linked : CloudLinkState::NotLinked;
    }
    outcome.sample = LinkSample{std::string(path), options.edit_generation_seen, facts.settings_read_sequence,
                                facts.cloud_link_state, record_state};
  }
  Json copy = record;
  if (apply_fact_changes(facts.changes, copy, record)) outcome.changes = std::move(facts.changes);
  return outcome;
}

}  // namespace quarn_projects::project_refresh
