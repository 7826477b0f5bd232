// The output scan against a fake RandR given as a table of outputs, the
// version decision, and the resolution of the entry points from a library.
#include <dlfcn.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "geometry_compare.h"
#include "geometry_scan.h"

namespace {

// Runs the output scan without an X server: a table of outputs becomes a `FakeRandr`, and six fake
// entry points answer from it through the global `fake`. Every structure they hand out is recorded
// until its release, so a test checks the chosen rectangle and also that nothing leaked or went
// back twice. The fixture has to set `fake` and size the fetch counters before each scan. The
// later tests need no fake: they check the version decision and load real shared libraries to
// resolve the entry points.
enum class Fault {
  none,
  output_info_missing,   // every fetch of the output's information fails
  refetch_missing,       // the scan gets it, a fallback's second fetch does not
  crtc_info_missing,     // the information of the output's own CRTC never comes
};

// The position in the table gives the ids: output i is 0x40 + i and its own CRTC 0x80 + i.
struct FakeOutput {
  const char* name;
  Connection connection;
  // When false, the output's information carries `None` as its CRTC, which is the case where the
  // scan may borrow one.
  bool has_crtc;
  MonitorGeometry crtc;  // the rectangle of its own CRTC
  Fault fault = Fault::none;
};

// Both bases are above zero, so no id equals `None`, and the two ranges stay apart for up to 64
// outputs.
constexpr RROutput first_output_id = 0x40;
constexpr RRCrtc first_crtc_id = 0x80;

// One screen's outputs and every structure handed out and not yet released.
struct FakeRandr {
  std::vector<FakeOutput> outputs;
  // Counts the information requests per output. It needs one entry per output before the scan
  // starts, since the fake indexes it unchecked.
  std::vector<int> fetches;
  bool resources_missing = false;
  // Addresses now held by the scan; it must be empty when the scan returns.
  std::set<const void*> live;
  // A running total that releases do not lower, so a test can tell how much was fetched.
  int handed_out = 0;
  // Releases of a pointer that is not in `live`: a second release, or one that was never handed
  // out.
  int bad_releases = 0;
  int foreign_calls = 0;  // calls with another display or resources than handed out
  // Set when the resources are fetched; later calls must pass this same pointer.
  const XRRScreenResources* resources = nullptr;
};

// The entry points are plain functions with no context argument, so they reach the current table
// through this pointer. It does not own the table, which is a local of the running test.
FakeRandr* fake = nullptr;
// An arbitrary address that is only compared and never dereferenced by the fakes.
Display* const fake_display = reinterpret_cast<Display*>(0x5eed);
constexpr Window fake_root = 0x1234;

template <typename T>
T* hand_out(T* object) {
  fake->live.insert(object);
  ++fake->handed_out;
  return object;
}

// Tells the caller whether it may free the object. On false the caller leaves the memory alone, so
// a double release becomes a counted failure and not a crash of the test program.
bool take_back(const void* object) {
  if (fake->live.erase(object) == 1) return true;
  ++fake->bad_releases;
  return false;
}

// Only counts, as the scan is still running; `expect_all_released` turns the count into a failure
// afterwards.
void check_call(Display* display, const XRRScreenResources* resources) {
  if (display != fake_display || resources != fake->resources) ++fake->foreign_calls;
}

XRRScreenResources* fake_get_screen_resources(Display* display, Window window) {
  // `check_call` does not fit here, because the resources it compares do not exist yet.
  if (display != fake_display || window != fake_root) ++fake->foreign_calls;
  if (fake->resources_missing) return nullptr;
  auto* resources = new XRRScreenResources{};
  resources->noutput = static_cast<int>(fake->outputs.size());
  // One slot more than `noutput` announces, so the array has an element even for the row without
  // outputs. The extra slot is not filled.
  resources->outputs = new RROutput[fake->outputs.size() + 1];
  for (size_t i = 0; i < fake->outputs.size(); ++i) {
    resources->outputs[i] = first_output_id + i;
  }
  fake->resources = resources;
  return hand_out(resources);
}

void fake_free_screen_resources(XRRScreenResources* resources) {
  if (!take_back(resources)) return;
  delete[] resources->outputs;
  delete resources;
}

XRROutputInfo* fake_get_output_info(Display* display, XRRScreenResources* resources,
                                    RROutput id) {
  check_call(display, resources);
  // An id below the base wraps to a huge unsigned value, so the one comparison that follows
  // rejects ids on both sides of the range.
  const size_t index = id - first_output_id;
  if (index >= fake->outputs.size()) return nullptr;
  const FakeOutput& output = fake->outputs[index];
  // Counted before the faults are applied, so a request that fails counts too, and
  // `refetch_missing` can let the first one through and refuse the second.
  const int fetch = ++fake->fetches[index];
  if (output.fault == Fault::output_info_missing) return nullptr;
  if (output.fault == Fault::refetch_missing && fetch > 1) return nullptr;
  auto* info = new XRROutputInfo{};
  info->connection = output.connection;
  info->crtc = output.has_crtc ? first_crtc_id + index : None;
  info->nameLen = static_cast<int>(strlen(output.name));
  // `strdup` allocates with malloc, which is why the release uses `free` for the name and `delete`
  // for the structure.
  info->name = strdup(output.name);
  return hand_out(info);
}

void fake_free_output_info(XRROutputInfo* info) {
  if (!take_back(info)) return;
  free(info->name);
  delete info;
}

XRRCrtcInfo* fake_get_crtc_info(Display* display, XRRScreenResources* resources, RRCrtc crtc) {
  check_call(display, resources);
  const size_t index = crtc - first_crtc_id;
  if (crtc < first_crtc_id || index >= fake->outputs.size()) return nullptr;
  const FakeOutput& output = fake->outputs[index];
  // An output without a CRTC has no valid id in the CRTC range either; a borrower has to ask with
  // the id of the output it borrows from.
  if (!output.has_crtc || output.fault == Fault::crtc_info_missing) return nullptr;
  auto* info = new XRRCrtcInfo{};
  info->x = output.crtc.x;
  info->y = output.crtc.y;
  info->width = static_cast<unsigned int>(output.crtc.width);
  info->height = static_cast<unsigned int>(output.crtc.height);
  return hand_out(info);
}

void fake_free_crtc_info(XRRCrtcInfo* info) {
  if (take_back(info)) delete info;
}

// Filled by position, so the order has to follow the members of `RandrEntryPoints`: the
// information and CRTC pairs stand between the fetch and the release of the resources.
constexpr RandrEntryPoints fake_entry_points = {
    fake_get_screen_resources, fake_get_output_info, fake_free_output_info,
    fake_get_crtc_info,        fake_free_crtc_info,  fake_free_screen_resources};

// A rectangle that no table row uses, with a negative size. It is put in before each scan, so a
// scan that returns 0 but writes any field is noticed.
constexpr MonitorGeometry untouched = {-0x5253, -0x5253, -0x5253, -0x5253};

struct ScanCase {
  const char* what;
  std::vector<FakeOutput> outputs;
  // "CRT1" names no output in the table, so those rows always go to the fallbacks.
  const char* monitor_name;
  int result;
  MonitorGeometry geometry;  // `untouched` where nothing may be written
};

constexpr Connection connected = RR_Connected;
constexpr Connection disconnected = RR_Disconnected;
constexpr Connection unknown = RR_UnknownConnection;

// Of these four only `lvds` lies at (0, 0), so a result of `lvds` shows that the origin rule, the
// name or a borrowed CRTC led there.
constexpr MonitorGeometry lvds = {0, 0, 1280, 800};
constexpr MonitorGeometry vga = {1280, 0, 1024, 768};
constexpr MonitorGeometry dvi = {1024, 0, 1280, 1024};
constexpr MonitorGeometry side = {2304, 0, 800, 600};

// The rows fix the order of choice: the named output, then the one at (0, 0), then the first
// usable. In the DP2 row, DP2 borrows DP1's CRTC 0x82, which gives no information, so DP2 is
// passed over; nothing lies at the origin, and VGA1 wins as the first. Had DP2 borrowed from SIDE,
// the answer would be `side`.
const std::vector<ScanCase> scan_cases = {
    {"the named output",
     {{"LVDS1", connected, true, lvds}, {"VGA1", connected, true, vga}}, "VGA1", 1, vga},
    {"nothing named: the origin output",
     {{"LVDS1", connected, true, lvds}, {"VGA1", connected, true, vga}}, "CRT1", 1, lvds},
    {"the named output although it comes first",
     {{"VGA1", connected, true, vga}, {"LVDS1", connected, true, lvds}}, "VGA1", 1, vga},
    {"the origin output wins over the first",
     {{"VGA1", connected, true, vga}, {"LVDS1", connected, true, lvds}}, "CRT1", 1, lvds},
    {"nothing at the origin: the first output", {{"DVI1", connected, true, dvi}}, "CRT1", 1, dvi},
    {"x = 0 alone is not the origin",
     {{"VGA1", connected, true, vga}, {"BELOW", connected, true, {0, 768, 1024, 768}}}, "CRT1", 1, vga},
    {"borrows the CRTC across a disconnected output",
     {{"LVDS1", connected, true, lvds}, {"HDMI1", disconnected, false, {}},
      {"VGA1", connected, false, {}}},
     "VGA1", 1, lvds},
    {"a disconnected output's own CRTC is not lent",
     {{"LVDS1", connected, true, lvds}, {"HDMI1", disconnected, true, vga},
      {"VGA1", connected, false, {}}},
     "VGA1", 1, lvds},
    {"a run of outputs without CRTC all borrow the same one",
     {{"DVI1", connected, true, dvi}, {"VGA1", connected, false, {}},
      {"DP1", connected, false, {}}},
     "DP1", 1, dvi},
    {"borrows from the nearest output before it, not the origin one",
     {{"LVDS1", connected, true, lvds}, {"VGA1", connected, true, vga},
      {"DP1", connected, false, {}}},
     "DP1", 1, vga},
    {"nothing to borrow: passed over, then the origin output",
     {{"VGA1", connected, false, {}}, {"LVDS1", connected, true, lvds}}, "VGA1", 1, lvds},
    {"only disconnected outputs",
     {{"LVDS1", disconnected, true, lvds}, {"VGA1", disconnected, true, vga}}, "VGA1", 0,
     untouched},
    {"an unknown connection counts as disconnected",
     {{"VGA1", unknown, true, vga}, {"LVDS1", connected, true, lvds}}, "VGA1", 1, lvds},
    {"only an unknown connection", {{"VGA1", unknown, true, vga}}, "VGA1", 0, untouched},
    {"names compare exactly: VGA-1 is not VGA1",
     {{"LVDS1", connected, true, lvds}, {"VGA-1", connected, true, vga}}, "VGA1", 1, lvds},
    {"names compare exactly: a prefix is not the name",
     {{"LVDS1", connected, true, lvds}, {"VGA1", connected, true, vga}}, "VGA", 1, lvds},
    {"names compare exactly: a trailing newline is not the name",
     {{"LVDS1", connected, true, lvds}, {"VGA1", connected, true, vga}}, "VGA1\n", 1, lvds},
    {"an output without information is passed over",
     {{"LVDS1", connected, true, lvds}, {"VGA1", connected, true, vga, Fault::output_info_missing}},
     "VGA1", 1, lvds},
    // The failed CRTC is still the one the next output borrows.
    {"a CRTC without information is still what the next output borrows",
     {{"VGA1", connected, true, vga}, {"SIDE", connected, true, side},
      {"DP1", connected, true, dvi, Fault::crtc_info_missing}, {"DP2", connected, false, {}}},
     "DP2", 1, vga},
    {"an output whose CRTC gives nothing counts for no fallback",
     {{"DP1", connected, true, lvds, Fault::crtc_info_missing}, {"VGA1", connected, true, vga}},
     "CRT1", 1, vga},
    {"a failed origin fallback passes on to the first output",
     {{"VGA1", connected, true, vga}, {"LVDS1", connected, true, lvds, Fault::refetch_missing}},
     "CRT1", 1, vga},
    {"a failed first-output fallback gives nothing",
     {{"VGA1", connected, true, vga, Fault::refetch_missing}}, "CRT1", 0, untouched},
    {"no outputs", {}, "CRT1", 0, untouched},
};

class GeometryScanTest : public ::testing::Test {
 protected:
  // The `FakeRandr` was a local of the test body and is gone by now, so the pointer must not
  // outlive it.
  void TearDown() override { fake = nullptr; }

  int scan(FakeRandr& randr, const char* monitor_name, MonitorGeometry* geometry) {
    // One zero per output, set here because the tests fill `outputs` only after constructing the
    // fake.
    randr.fetches.assign(randr.outputs.size(), 0);
    fake = &randr;
    return scan_outputs_for_monitor(fake_entry_points, fake_display, fake_root, monitor_name,
                                    geometry);
  }

  // The same preparation as `scan`, but it passes a report as the sixth argument, so both forms of
  // the call are exercised.
  int scan_outputs_for_monitor_reported(FakeRandr& randr, const char* monitor_name,
                                        MonitorGeometry* geometry, ScanReport* report) {
    randr.fetches.assign(randr.outputs.size(), 0);
    fake = &randr;
    return scan_outputs_for_monitor(fake_entry_points, fake_display, fake_root, monitor_name,
                                    geometry, report);
  }

  // Call it after the scan has returned; while the scan runs, live structures are normal.
  static void expect_all_released(const FakeRandr& randr) {
    EXPECT_TRUE(randr.live.empty()) << randr.live.size() << " structures not released";
    EXPECT_EQ(randr.bad_releases, 0);
    EXPECT_EQ(randr.foreign_calls, 0);
  }
};

TEST_F(GeometryScanTest, FindsTheTouchMonitorInEachLayout) {
  for (const ScanCase& c : scan_cases) {
    SCOPED_TRACE(c.what);
    // A new fake for each row, so the counters start at zero and a leak is charged to the row that
    // caused it.
    FakeRandr randr;
    randr.outputs = c.outputs;
    MonitorGeometry geometry = untouched;
    EXPECT_EQ(scan(randr, c.monitor_name, &geometry), c.result);
    EXPECT_EQ(geometry, c.geometry);
    expect_all_released(randr);
  }
}

TEST_F(GeometryScanTest, NoScreenResourcesGivesNothing) {
  FakeRandr randr;
  randr.outputs = std::vector<FakeOutput>{{"LVDS1", connected, true, lvds}};
  randr.resources_missing = true;
  MonitorGeometry geometry = untouched;
  // LVDS1 is in the table and would be found by name, so the 0 can come only from the missing
  // resources.
  EXPECT_EQ(scan(randr, "LVDS1", &geometry), 0);
  EXPECT_EQ(geometry, untouched);
  EXPECT_EQ(randr.handed_out, 0);
}

// The fallbacks fetch the output again, so a table row alone would not show
// that the extra structures go back too.
TEST_F(GeometryScanTest, ReleasesWhatTheFallbacksFetchAgain) {
  FakeRandr randr;
  // The origin output stands last, behind a disconnected one and two usable ones, so the scan has
  // to look at all four before it can fall back.
  randr.outputs = std::vector<FakeOutput>{{"HDMI1", disconnected, true, side},
                   {"VGA1", connected, true, vga},
                   {"DVI1", connected, true, dvi},
                   {"LVDS1", connected, true, lvds}};
  MonitorGeometry geometry = untouched;
  EXPECT_EQ(scan(randr, "CRT1", &geometry), 1);
  EXPECT_EQ(geometry, lvds);
  // Only LVDS1, the output the fallback picks, is fetched a second time.
  EXPECT_EQ(randr.fetches, (std::vector<int>{1, 1, 1, 2}));
  // resources, four outputs with three CRTCs in the scan, then output and CRTC again
  EXPECT_EQ(randr.handed_out, 1 + 4 + 3 + 2);
  expect_all_released(randr);
}

// One line per output of a report: name, state, CRTC, rectangle.
std::string describe(const ScannedOutput& o) {
  // An output whose information never came has no name or state to print, yet it still takes its
  // place in the report.
  if (!o.info) return "(no information)";
  std::string text = o.name + (o.connection == RR_Connected ? " connected" : " not connected");
  // Stops before the CRTC, so a disconnected output reads the same whether or not it has one. An
  // unknown connection is worded as not connected too.
  if (o.connection != RR_Connected) return text;
  text += o.own_crtc ? " own" : o.borrowed ? " borrowed" : " no CRTC";
  // Absent when the CRTC gave no information: such an output reads "DP1 connected own", with no
  // numbers after it.
  if (o.has_rectangle) {
    const MonitorGeometry& r = o.rectangle;
    text += " " + std::to_string(r.x) + " " + std::to_string(r.y) + " " + std::to_string(r.width) +
            " " + std::to_string(r.height);
  }
  return text;
}

// The report changes nothing of what the scan does, holds, or releases.
TEST_F(GeometryScanTest, AReportLeavesEveryLayoutsResultAlone) {
  for (const ScanCase& c : scan_cases) {
    SCOPED_TRACE(c.what);
    FakeRandr randr;
    randr.outputs = c.outputs;
    MonitorGeometry geometry = untouched;
    ScanReport report;
    // A value no row can produce, so a scan that leaves the field unset is caught even when it
    // finds nothing.
    report.chosen = 77;
    EXPECT_EQ(scan_outputs_for_monitor_reported(randr, c.monitor_name, &geometry, &report), c.result);
    EXPECT_EQ(geometry, c.geometry);
    // The choice, the index and the return value have to agree: `kNone` and -1 go with 0, and with
    // nothing else.
    EXPECT_EQ(report.choice == ScanChoice::kNone, c.result == 0);
    EXPECT_EQ(report.chosen == -1, c.result == 0);  // the 77 planted above never survives
    // Holds for rows with missing information and for the empty row too, so an index in the report
    // is also an index in the table.
    EXPECT_EQ(report.outputs.size(), c.outputs.size());
    expect_all_released(randr);
  }
}

struct ReportCase {
  const char* what;
  std::vector<FakeOutput> outputs;
  const char* monitor_name;
  ScanChoice choice;
  // Index into `outputs`, or -1 when none was taken.
  int chosen;
  // The expected `describe` text of each output, in table order.
  std::vector<std::string> seen;
};

// The report keeps what the scan saw, even where a later fetch fails: in the failed origin row
// LVDS1 is still listed with 0 0 1280 800, while `chosen` is 0, the index of VGA1. A borrower is
// listed with the lender's rectangle, as VGA1 is with that of LVDS1.
const std::vector<ReportCase> report_cases = {
    {"by name", {{"LVDS1", connected, true, lvds}, {"VGA1", connected, true, vga}}, "VGA1",
     ScanChoice::kByName, 1, {"LVDS1 connected own 0 0 1280 800", "VGA1 connected own 1280 0 1024 768"}},
    {"VGA-1 against VGA1: at the origin",
     {{"VGA-1", connected, true, vga}, {"LVDS1", connected, true, lvds}}, "VGA1",
     ScanChoice::kAtOrigin, 1, {"VGA-1 connected own 1280 0 1024 768", "LVDS1 connected own 0 0 1280 800"}},
    {"nothing at the origin: the first usable", {{"HDMI1", disconnected, false, {}}, {"DVI1", connected, true, dvi}},
     "CRT1", ScanChoice::kFirstUsable, 1, {"HDMI1 not connected", "DVI1 connected own 1024 0 1280 1024"}},
    {"a borrowed CRTC, by name",
     {{"LVDS1", connected, true, lvds}, {"HDMI1", disconnected, false, {}}, {"VGA1", connected, false, {}}},
     "VGA1", ScanChoice::kByName, 2,
     {"LVDS1 connected own 0 0 1280 800", "HDMI1 not connected", "VGA1 connected borrowed 0 0 1280 800"}},
    {"nothing to borrow: passed over",
     {{"VGA1", connected, false, {}}, {"LVDS1", connected, true, lvds}}, "VGA1", ScanChoice::kAtOrigin, 1,
     {"VGA1 connected no CRTC", "LVDS1 connected own 0 0 1280 800"}},
    {"a failed origin fallback: the first usable",
     {{"VGA1", connected, true, vga}, {"LVDS1", connected, true, lvds, Fault::refetch_missing}}, "CRT1",
     ScanChoice::kFirstUsable, 0, {"VGA1 connected own 1280 0 1024 768", "LVDS1 connected own 0 0 1280 800"}},
    {"an output without information; nothing usable",
     {{"VGA1", connected, true, vga, Fault::output_info_missing}, {"DP1", connected, true, lvds, Fault::crtc_info_missing}},
     "VGA1", ScanChoice::kNone, -1, {"(no information)", "DP1 connected own"}},
};

TEST_F(GeometryScanTest, ReportsWhatItSawAndWhichOutputItTook) {
  for (const ReportCase& c : report_cases) {
    SCOPED_TRACE(c.what);
    FakeRandr randr;
    randr.outputs = c.outputs;
    MonitorGeometry geometry = untouched;
    ScanReport report;
    scan_outputs_for_monitor_reported(randr, c.monitor_name, &geometry, &report);
    // True in the last row as well, where the resources came but no output was usable.
    EXPECT_TRUE(report.resources);
    EXPECT_EQ(report.choice, c.choice);
    EXPECT_EQ(report.chosen, c.chosen);
    std::vector<std::string> seen;
    for (const ScannedOutput& o : report.outputs) seen.push_back(describe(o));
    EXPECT_EQ(seen, c.seen);
    expect_all_released(randr);
  }
}

struct VersionCase {
  int major, minor, has_outputs;
};

TEST(RandrVersion, OutputsFromVersionOnePointTwo) {
  // 0.9 and 2.0 show that the major number decides first: comparing the minor alone with 2 would
  // accept 0.9 and refuse 2.0.
  const VersionCase cases[] = {{0, 9, 0}, {1, 0, 0}, {1, 1, 0}, {1, 2, 1},
                               {1, 3, 1}, {1, 6, 1}, {2, 0, 1}};
  for (const VersionCase& c : cases) {
    EXPECT_EQ(randr_version_has_outputs(c.major, c.minor), c.has_outputs)
        << c.major << "." << c.minor;
  }
}

// Keeps a library loaded for one scope. A failed load leaves `handle` null, so each test asserts
// on it before use.
struct Library {
  void* handle;
  explicit Library(const std::string& path) : handle(dlopen(path.c_str(), RTLD_LAZY)) {}
  ~Library() {
    if (handle != nullptr) dlclose(handle);
  }
};

TEST(RandrEntryPoints, EveryEntryPointMustResolve) {
  // One library for each of the six entry points, each lacking the one it is numbered after.
  for (int missing = 0; missing < 6; ++missing) {
    const std::string path =
        std::string(KIVO_FAKE_XRANDR_DIR) + "/libfake_xrandr_" + std::to_string(missing) + ".so";
    SCOPED_TRACE(path);
    Library library(path);
    // Without this a library that failed to load would also yield 0 below, and the test would pass
    // for the wrong reason.
    ASSERT_NE(library.handle, nullptr) << dlerror();
    RandrEntryPoints randr{};
    EXPECT_EQ(resolve_randr_entry_points(library.handle, &randr), 0);
  }
}

TEST(RandrEntryPoints, ResolvesFromTheRealLibrary) {
  Library library("libXrandr.so.2");
  ASSERT_NE(library.handle, nullptr) << dlerror();
  RandrEntryPoints randr{};
  ASSERT_EQ(resolve_randr_entry_points(library.handle, &randr), 1);
  // Pairs each member with the symbol it must hold. The casts bring six different function types
  // to one comparable pointer type.
  const std::pair<const void*, const char*> entries[] = {
      {reinterpret_cast<const void*>(randr.get_screen_resources), "XRRGetScreenResources"},
      {reinterpret_cast<const void*>(randr.get_output_info), "XRRGetOutputInfo"},
      {reinterpret_cast<const void*>(randr.free_output_info), "XRRFreeOutputInfo"},
      {reinterpret_cast<const void*>(randr.get_crtc_info), "XRRGetCrtcInfo"},
      {reinterpret_cast<const void*>(randr.free_crtc_info), "XRRFreeCrtcInfo"},
      {reinterpret_cast<const void*>(randr.free_screen_resources), "XRRFreeScreenResources"},
  };
  for (const auto& [address, name] : entries) {
    // Looked up again in the same handle, so two members swapped with each other would show, which
    // the return value alone would not.
    EXPECT_EQ(address, dlsym(library.handle, name)) << name;
  }
  // A null handle must give 0, although glibc's `dlsym` takes null as `RTLD_DEFAULT` and would
  // search the libraries already loaded into the program.
  EXPECT_EQ(resolve_randr_entry_points(nullptr, &randr), 0);
}

}  // namespace
