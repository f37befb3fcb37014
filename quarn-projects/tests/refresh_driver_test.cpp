// Refresh passes over real quarn.db files and project folders, with an
// injected clock and folder readers standing in for hung mounts.
#include <condition_variable>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <thread>

#include "project_fixture.hpp"
#include "quarn_projects/project_refresh.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_projects::project_refresh {
namespace {

using quarn_store::Json;
using namespace std::chrono_literals;

// A reader that answers FolderPresent and then hangs until released, like
// a read on a dead network share.
struct HungReader {
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    bool released = false;
    int calls = 0;
  };
  std::shared_ptr<State> state = std::make_shared<State>();
  FactsReader reader() const {
    return [state = state](ProjectFactsJob, const ReplySink& reply, const FolderProbe&) {
      std::unique_lock lock(state->mutex);
      ++state->calls;
      lock.unlock();
      reply(FolderPresent{});
      lock.lock();
      state->cv.wait(lock, [&] { return state->released; });
    };
  }
  void release() const {
    std::lock_guard lock(state->mutex);
    state->released = true;
    state->cv.notify_all();
  }
  int calls() const {
    std::lock_guard lock(state->mutex);
    return state->calls;
  }
  // The I/O thread may start late on a loaded machine: the job handed to it
  // before its reply timed out still reaches the reader.
  int calls_reaching(int wanted) const {
    for (int i = 0; i < 400 && calls() < wanted; ++i) std::this_thread::sleep_for(5ms);
    return calls();
  }
};

class RecordRefreshTest : public project_testing::ProjectTest {
 protected:
  RefreshQuarantine quarantine;
  // Limits far above any real read, so a loaded machine cannot turn a read
  // into a time-out; the hung-read cases set short ones of their own.
  RefreshOptions options() {
    RefreshOptions o;
    o.pass_started = Clock::now();
    o.quarantine = &quarantine;
    o.start_timeout = 30s;
    o.read_timeout = 30s;
    return o;
  }
  RefreshOptions short_limits() {
    RefreshOptions o = options();
    o.start_timeout = 100ms;
    o.read_timeout = 150ms;
    return o;
  }
};

TEST_F(RecordRefreshTest, AMissingFolderIsMarkedOnceAndKept) {
  RefreshWorkerSlot slot;
  Json record = *quarn_store::parse_json(R"({"lastModified":5,"sourceFingerprint":"x|y","title":"T"})");
  auto outcome = refresh_record((temp / "gone").string(), record, options(), real_folder_probe(), slot);
  ASSERT_TRUE(outcome.changes);
  ASSERT_EQ(outcome.changes->size(), 2u);
  EXPECT_TRUE(apply_fact_changes(*outcome.changes, record, Json(record)));
  EXPECT_EQ(quarn_store::to_json_text(record), R"({"lastModified":null,"title":"T"})");
  EXPECT_FALSE(outcome.sample);
  EXPECT_FALSE(refresh_record((temp / "gone").string(), record, options(), real_folder_probe(), slot).changes);
  // A record that is an array is read, but nothing can be merged into it.
  const auto folder = make_project("P");
  EXPECT_FALSE(refresh_record(folder.string(), Json::array(), options(), real_folder_probe(), slot).changes);
}

TEST_F(RecordRefreshTest, AHungReadQuarantinesThePathAndItsVolumeFor600Seconds) {
  HungReader hung;
  RefreshWorkerSlot slot(hung.reader());
  RefreshOptions o = short_limits();
  EXPECT_FALSE(refresh_record("/mnt/nas/a", Json::object(), o, real_folder_probe(), slot).changes);
  EXPECT_TRUE(slot.empty());  // the hung thread was abandoned
  EXPECT_EQ(quarantine.by_volume.count("/mnt/nas"), 1u);
  ASSERT_EQ(hung.calls_reaching(1), 1);
  // The next project on the same share is skipped without a job.
  EXPECT_FALSE(refresh_record("/mnt/nas/b", Json::object(), o, real_folder_probe(), slot).changes);
  EXPECT_TRUE(slot.empty());
  EXPECT_EQ(hung.calls(), 1);
  // A removable drive of the same user is another volume.
  EXPECT_FALSE(refresh_record("/media/u/stick/a", Json::object(), o, real_folder_probe(), slot).changes);
  EXPECT_EQ(hung.calls_reaching(2), 2);
  hung.release();

  RefreshWorkerSlot real_slot;
  o.start_timeout = options().start_timeout;
  o.read_timeout = options().read_timeout;
  o.pass_started += 599s;
  EXPECT_FALSE(refresh_record("/mnt/nas/a", Json::object(), o, real_folder_probe(), real_slot).changes);
  EXPECT_EQ(quarantine.by_path.size(), 2u);
  o.pass_started += 1s;
  // Expired: both entries go and the folder (missing here) is read.
  EXPECT_TRUE(refresh_record("/mnt/nas/a", Json::object({{"lastModified", 1}}), o, real_folder_probe(), real_slot)
                  .changes);
  EXPECT_EQ(quarantine.by_path.count("/mnt/nas/a"), 0u);
  EXPECT_EQ(quarantine.by_volume.count("/mnt/nas"), 0u);
}

TEST_F(RecordRefreshTest, AbandonedIoThreadsStayBounded) {
  HungReader hung;
  RefreshOptions o = short_limits();
  o.start_timeout = 1ms;
  o.read_timeout = 1ms;
  for (std::size_t i = 0; i < kMaxLiveIoThreads + 10; ++i) {
    RefreshWorkerSlot slot(hung.reader());
    refresh_record("/p/" + std::to_string(i), Json::object(), o, real_folder_probe(), slot);
    EXPECT_LE(live_io_threads(), kMaxLiveIoThreads);
  }
  EXPECT_LE(hung.calls(), static_cast<int>(kMaxLiveIoThreads));
  hung.release();
  for (int i = 0; i < 400 && live_io_threads() > 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(live_io_threads(), 0u);
}

TEST_F(RecordRefreshTest, UnchangedKeepsTheIoThread) {
  const auto folder = make_project("P");
  RefreshWorkerSlot slot;
  auto first = refresh_record(folder.string(), Json::object(), options(), real_folder_probe(), slot);
  ASSERT_TRUE(first.changes);
  Json record = Json::object();
  apply_fact_changes(*first.changes, record, Json(record));
  EXPECT_FALSE(refresh_record(folder.string(), record, options(), real_folder_probe(), slot).changes);
  EXPECT_FALSE(slot.empty());
}

// --- the driver ----------------------------------------------------------------

class RefreshDriverTest : public project_testing::ProjectTest {
 protected:
  RefreshGate gate;
  RefreshQuarantine quarantine;
  LinkStates links;
  Instant now = Clock::now();
  RefreshEnvironment env() {
    RefreshEnvironment e;
    e.config_dir = config();
    e.now = [this] { return now; };
    e.gate = &gate;
    e.quarantine = &quarantine;
    e.link_states = &links;
    // No case here waits for a time-out: limits far above any real read
    // keep a loaded machine from quarantining a folder halfway.
    e.start_timeout = 30s;
    e.read_timeout = 30s;
    return e;
  }
};

TEST_F(RefreshDriverTest, TheGateThrottlesAndCollapsesReruns) {
  make_registry();
  RefreshEnvironment e = env();
  EXPECT_FALSE(refresh_all(true, e)->ran);  // never the very first pass
  int passes = 0;
  e.after_rows_read = [&] {
    if (++passes == 1) {
      for (int i = 0; i < 3; ++i) EXPECT_FALSE(refresh_all(false, e)->ran);
      EXPECT_FALSE(refresh_all(true, e)->ran);
    }
  };
  auto summary = refresh_all(false, e);
  ASSERT_TRUE(summary);
  EXPECT_TRUE(summary->ran);
  EXPECT_EQ(summary->rows_rewritten, 0u);
  EXPECT_EQ(passes, 2);
  now += 29900ms;
  EXPECT_FALSE(refresh_all(true, e)->ran);
  now += 100ms;
  EXPECT_TRUE(refresh_all(true, e)->ran);
  EXPECT_EQ(passes, 3);
}

TEST_F(RefreshDriverTest, NoRegistryAndNoLegacyListCreatesNothing) {
  auto summary = refresh_all(false, env());
  ASSERT_TRUE(summary);
  EXPECT_TRUE(summary->ran);
  EXPECT_FALSE(std::filesystem::exists(db()));
}

TEST_F(RefreshDriverTest, ALegacyListIsImportedAndRefreshedInOnePass) {
  const auto folder = make_project("Old");
  temp.write_file("xdg/vornaquarn/projects-v1.json",
                  R"({"schema_version":"1","data":{")" + folder.string() + R"(":{"path":")" + folder.string() +
                      R"(","title":"x"}}})");
  auto summary = refresh_all(false, env());
  ASSERT_TRUE(summary) << summary.error().full_text();
  EXPECT_EQ(summary->rows_rewritten, 1u);
  EXPECT_NE(row_data(folder.string()).find(R"("version":"2022.3.5f1")"), std::string::npos);
}

TEST_F(RefreshDriverTest, AnotherProcessEditingDuringThePassKeepsItsFields) {
  make_registry();
  const auto a = make_project("A");
  const auto b = make_project("B");
  put_row(a.string(), R"({"title":"A","version":"1.0.0f1","tags":["x"]})");
  put_row(b.string(), R"({"title":"B"})");
  put_row((temp / "gone").string(), R"({"title":"G","lastModified":3})");
  RefreshEnvironment e = env();
  e.after_rows_read = [&] {
    // The other program renames A and changes its version behind the pass.
    sql("UPDATE projects SET data = json_set(data, '$.title', 'Renamed', '$.version', '9.9.9f1') WHERE path = '" +
        a.string() + "';");
  };
  auto summary = refresh_all(false, e);
  ASSERT_TRUE(summary) << summary.error().full_text();
  EXPECT_EQ(summary->rows_rewritten, 3u);
  const Json stored_a = *quarn_store::parse_json(row_data(a.string()));
  EXPECT_EQ(stored_a["title"], "Renamed");
  EXPECT_EQ(stored_a["version"], "9.9.9f1");
  EXPECT_FALSE(stored_a.contains("changeset"));
  EXPECT_EQ(stored_a["tags"], Json::array({"x"}));
  EXPECT_TRUE(stored_a.contains("sourceFingerprint"));
  const Json stored_b = *quarn_store::parse_json(row_data(b.string()));
  EXPECT_EQ(stored_b["version"], "2022.3.5f1");
  EXPECT_EQ(stored_b["changeset"], "abc123");
  EXPECT_TRUE(quarn_store::parse_json(row_data((temp / "gone").string()))->at("lastModified").is_null());
  // A second pass finds nothing to write.
  now += 1s;
  EXPECT_EQ(refresh_all(false, e)->rows_rewritten, 0u);
  EXPECT_TRUE(project_testing::logged("project refresh from disk: 0 row(s) rewritten"));
}

TEST_F(RefreshDriverTest, AtMostSixteenWorkersAndNeverMoreThanRows) {
  make_registry();
  std::mutex mutex;
  std::set<std::thread::id> io_threads;
  RefreshEnvironment e = env();
  e.reader = [&](ProjectFactsJob, const ReplySink& reply, const FolderProbe&) {
    {
      std::lock_guard lock(mutex);
      io_threads.insert(std::this_thread::get_id());
    }
    std::this_thread::sleep_for(20ms);
    reply(FolderMissing{});
  };
  const auto put_rows = [&](int from, int to) {
    std::string statement;
    for (int i = from; i < to; ++i) {
      statement += "INSERT INTO projects VALUES ('/p/" + std::to_string(i) + "', '{}', 1);";
    }
    sql(statement);
  };
  put_rows(0, 3);
  ASSERT_TRUE(refresh_all(false, e));
  EXPECT_LE(io_threads.size(), 3u);
  io_threads.clear();
  put_rows(3, 40);
  now += 1s;
  ASSERT_TRUE(refresh_all(false, e));
  EXPECT_LE(io_threads.size(), 16u);
  EXPECT_GE(io_threads.size(), 1u);
}

TEST_F(RefreshDriverTest, AFailedWriteBackReleasesTheGate) {
  make_registry();
  const auto a = make_project("A");
  put_row(a.string(), "{}");
  RefreshEnvironment e = env();
  bool requested = false;
  e.after_rows_read = [&] {
    if (!requested) {
      requested = true;
      EXPECT_FALSE(refresh_all(false, e)->ran);
    }
    // The registry is replaced by something that cannot be opened.
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(db().string() + suffix);
    std::filesystem::create_directories(db() / "x");
  };
  auto failed = refresh_all(false, e);
  EXPECT_FALSE(failed);
  EXPECT_FALSE(gate.running);
  EXPECT_FALSE(gate.rerun_requested);
}

TEST_F(RefreshDriverTest, AFailedRerunStillAnnouncesEarlierConnections) {
  make_registry();
  const auto a = make_project("A");
  temp.write_file("A/ProjectSettings/ProjectSettings.asset",
                  "PlayerSettings:\n  cloudProjectId: cp\n  organizationId: org\n");
  // The stored fingerprint carries settings facts and the record no ids:
  // the project was not linked when it was last read.
  put_row(a.string(), R"({"title":"A","lastModified":1,"sourceFingerprint":"0|spn:false;"})");
  RefreshEnvironment e = env();
  int passes = 0;
  e.after_rows_read = [&] {
    if (++passes == 1) {
      EXPECT_FALSE(refresh_all(false, e)->ran);
      return;
    }
    temp.write_file("A/ProjectSettings/ProjectName.txt", "changed\n");
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(db().string() + suffix);
    std::filesystem::create_directories(db() / "x");
  };
  auto summary = refresh_all(false, e);
  ASSERT_TRUE(summary);
  EXPECT_EQ(passes, 2);
  EXPECT_EQ(summary->connected_paths, std::vector<std::string>{a.string()});
  EXPECT_EQ(summary->rows_rewritten, 1u);
  EXPECT_FALSE(gate.running);
  EXPECT_TRUE(project_testing::logged("project refresh from disk failed"));
}

TEST_F(RefreshDriverTest, SingleRefreshAndThePreference) {
  make_registry();
  const auto a = make_project("A");
  EXPECT_EQ(refresh_project_at(a.string(), env()), false);  // not registered
  put_row(a.string(), R"({"title":"A"})");
  EXPECT_EQ(refresh_project_at(a.string(), env()), true);
  EXPECT_EQ(refresh_project_at(a.string(), env()), false);

  EXPECT_FALSE(read_show_product_names(config()));
  temp.write_file("xdg/vornaquarn/user-settings.json", R"({"projects":{"showProductNames":true}})");
  EXPECT_TRUE(read_show_product_names(config()));
  temp.write_file("xdg/vornaquarn/user-settings.json", R"({"projects":{"showProductNames":1}})");
  EXPECT_FALSE(read_show_product_names(config()));
}

}  // namespace
}  // namespace quarn_projects::project_refresh

namespace quarn_projects::project_refresh {
namespace {

// The claim counter hands each row to exactly one worker; no more workers
// start than asked for; once the workers end, their I/O threads end too.
TEST_F(RecordRefreshTest, EveryRowIsClaimedOnceAndIoThreadsEndWithTheirWorkers) {
  std::mutex mutex;
  std::map<std::string, int> reads;
  std::set<std::thread::id> io_threads;
  const FactsReader reader = [&](ProjectFactsJob job, const ReplySink& reply, const FolderProbe&) {
    {
      std::lock_guard lock(mutex);
      ++reads[job.path];
      io_threads.insert(std::this_thread::get_id());
    }
    reply(FolderMissing{});
  };
  std::vector<std::pair<std::string, Json>> rows;
  for (int i = 0; i < 100; ++i) rows.emplace_back("/p/" + std::to_string(i), Json::object({{"lastModified", 1}}));

  const ParallelResult none = refresh_in_parallel(4, {}, options(), real_folder_probe(), reader);
  EXPECT_TRUE(none.changed.empty());
  EXPECT_TRUE(none.samples.empty());

  const ParallelResult result = refresh_in_parallel(16, rows, options(), real_folder_probe(), reader);
  EXPECT_EQ(result.threads_started, 16u);
  ASSERT_EQ(reads.size(), 100u);
  for (const auto& [path, count] : reads) EXPECT_EQ(count, 1) << path;
  EXPECT_EQ(result.changed.size(), 100u);
  EXPECT_LE(io_threads.size(), 16u);
  for (int i = 0; i < 400 && live_io_threads() > 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(live_io_threads(), 0u);
}

}  // namespace
}  // namespace quarn_projects::project_refresh
