// ExtractConfig and RouteConfig of the routing service: splitting, routing
// by PATH to one of two fake drivers, progress and result ownership.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "RoutingTestSupport.h"
#include "sim/ConfigRouting.h"
#include "sim/ConfigString.h"

namespace {

using routing_test::A;
using routing_test::IndexIn;
using routing_test::TakeMarker;
using routing_test::TrackingPool;
using routing_test::U;

// The node is 0x14 = 20 bytes long, a 4-byte header and 16 fill bytes, and a 4-byte end node
// follows. A different fill therefore gives a well-formed path that matches no other.
std::vector<std::uint8_t> VendorPath(std::uint8_t fill) {
  std::vector<std::uint8_t> path = {0x01, 0x04, 0x14, 0x00};
  path.insert(path.end(), 16, fill);
  path.insert(path.end(), {0x7F, 0xFF, 0x04, 0x00});
  return path;
}

// A driver that serves its varstore the way the setup driver does: through
// the routing service's BlockToConfig and ConfigToBlock.
struct FakeDriver {
  // Of() casts a pointer to this member straight back to the FakeDriver, so it must stay at offset
  // zero; a field placed ahead of it would make each callback work on the wrong address.
  EFI_HII_CONFIG_ACCESS_PROTOCOL access{Extract, Route, nullptr};  // first: the interface handed out
  // The fixture's constructor sets this. It must be set before a driver is called, unless
  // forcedStatus or noResults makes the callback return early.
  EFI_HII_CONFIG_ROUTING_PROTOCOL* routing = nullptr;
  std::vector<std::uint8_t> block;
  // Both lists record the text of each call before anything else happens, so refused and failed
  // calls are counted too.
  std::vector<std::u16string> extracts;
  std::vector<std::u16string> routes;
  // Being optional, this can also force EFI_SUCCESS, which a plain status with zero meaning
  // "unset" could not express.
  std::optional<EFI_STATUS> forcedStatus;  // answer this, with Progress NULL
  bool noResults = false;                  // succeed without results
  bool scribble = false;                   // overwrite the request text it was given

  // The interface passes This as const, yet the callbacks record calls and change the block.
  // Casting const away is valid because the fixture's drivers are not const objects.
  static FakeDriver* Of(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This) {
    return reinterpret_cast<FakeDriver*>(const_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL*>(This));
  }
  static EFI_STATUS EFIAPI Extract(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, const CHAR16* Request,
                                   CHAR16** Progress, CHAR16** Results) {
    FakeDriver* self = Of(This);
    self->extracts.emplace_back(Request);
    if (self->forcedStatus) {
      *Progress = nullptr;
      return *self->forcedStatus;
    }
    // Neither Results nor Progress is written here, so the service sees whatever it had put there
    // before the call.
    if (self->noResults) return EFI_SUCCESS;
    const EFI_STATUS status =
        self->routing->BlockToConfig(self->routing, Request, self->block.data(), self->block.size(), Results, Progress);
    // This runs after the answer has been built, so the overwritten "GUID" can only show up in the
    // caller's text or in something the service reads from the request later.
    if (self->scribble) std::fill_n(const_cast<CHAR16*>(Request), 4, u'X');
    return status;
  }
  static EFI_STATUS EFIAPI Route(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, const CHAR16* Configuration,
                                 CHAR16** Progress) {
    FakeDriver* self = Of(This);
    self->routes.emplace_back(Configuration);
    if (self->forcedStatus) {
      *Progress = nullptr;
      return *self->forcedStatus;
    }
    // ConfigToBlock takes the size through a pointer, so it is given a local copy, and the block
    // vector keeps its own size whatever is written back.
    UINTN size = self->block.size();
    return self->routing->ConfigToBlock(self->routing, Configuration, self->block.data(), &size, Progress);
  }
};

// The three fixture headers share this GUID and differ only in NAME and PATH, so the GUID cannot
// be what selects a driver.
constexpr EFI_GUID kVarGuid = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};

// Wires one routing service to two fake drivers and a tracking pool. A call made through proto_
// reaches the service, which asks the resolver for the driver of a part's PATH, and that driver
// calls back into the same service for its block. The tests then look at the recorded texts, the
// blocks, progress_ and the pool.
class RoutingTest : public ::testing::Test {
 protected:
  RoutingTest() {
    // Members are initialised before the constructor body runs, so proto_ is already valid here.
    a_.routing = b_.routing = proto_;
    // The high digit names the driver and the low digit the offset, so a value such as a2a1 shows
    // which block and which bytes it came from.
    a_.block = {0xA0, 0xA1, 0xA2, 0xA3};
    b_.block = {0xB0, 0xB1, 0xB2, 0xB3};
  }

  // Replaces {A}, {B} and {C} by the headers of driver A, driver B and a
  // device path no driver owns.
  std::string Expand(std::string text) const {
    const std::pair<const char*, const std::string*> tokens[] = {{"{A}", &hdrA_}, {"{B}", &hdrB_}, {"{C}", &hdrC_}};
    for (const auto& [token, header] : tokens) {
      // Each search restarts at the beginning, which ends because a header contains no braces and
      // so never brings a token back.
      for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token)) {
        text.replace(at, 3, *header);
      }
    }
    return text;
  }

  // Sends one request and checks the ownership rule for either outcome: NULL Results after an
  // error, otherwise exactly one live block, which is copied out and freed here. The pool must
  // therefore be empty before the call. progress_ points into the request, so a test that looks at
  // it must keep that string alive.
  EFI_STATUS Extract(const std::u16string& request, std::u16string* results = nullptr) {
    // A non-null start value proves that the service itself cleared Results on failure.
    CHAR16* out = reinterpret_cast<CHAR16*>(&sentinel_);
    const EFI_STATUS status = proto_->ExtractConfig(proto_, request.c_str(), &progress_, &out);
    if (EFI_ERROR(status)) {
      EXPECT_EQ(out, nullptr) << "Results must be NULL after a failure";
    } else {
      EXPECT_TRUE(pool_.Owns(out)) << "Results must come from the pool";
      EXPECT_EQ(pool_.LiveBlocks(), 1u) << "only the joined result may remain allocated";
      // The text must be copied before Free, since the view only refers to the pool's memory.
      if (results != nullptr) *results = sim::ViewOf(out);
      pool_.Free(out);
    }
    return status;
  }
  EFI_STATUS RouteCfg(const std::u16string& configuration) {
    return proto_->RouteConfig(proto_, configuration.c_str(), &progress_);
  }

  // Declaration order matters from here on: the headers are built from the paths, routing_ is
  // given the pool, and proto_ is taken from routing_. Moving a member above one it depends on
  // would use it before it is initialised.
  TrackingPool pool_;
  std::vector<std::uint8_t> pathA_ = VendorPath(0x11);
  std::vector<std::uint8_t> pathB_ = VendorPath(0x22);
  std::string hdrA_ = A(sim::MakeConfigHdr(kVarGuid, u"VarA", pathA_));
  std::string hdrB_ = A(sim::MakeConfigHdr(kVarGuid, u"VarB", pathB_));
  std::string hdrC_ = A(sim::MakeConfigHdr(kVarGuid, u"VarC", VendorPath(0x33)));
  FakeDriver a_;
  FakeDriver b_;
  int resolverCalls_ = 0;
  // The lambda captures the fixture and compares whole paths byte by byte. A null answer means
  // that no driver serves the path, which the tests expect to become EFI_NOT_FOUND.
  sim::ConfigRouting routing_{pool_, [this](std::span<const std::uint8_t> path) -> const EFI_HII_CONFIG_ACCESS_PROTOCOL* {
                                ++resolverCalls_;
                                if (std::ranges::equal(path, pathA_)) return &a_.access;
                                if (std::ranges::equal(path, pathB_)) return &b_.access;
                                return nullptr;
                              }};
  EFI_HII_CONFIG_ROUTING_PROTOCOL* proto_ = routing_.Protocol();
  CHAR16* progress_ = nullptr;
  // Only its address is used, as a recognisable non-null pointer that a call has to overwrite;
  // nothing reads through it.
  int sentinel_ = 0;
};

TEST_F(RoutingTest, ExtractConfigReachesTheDriverOfThePath) {
  struct {
    const std::string& hdr;
    const FakeDriver& target;
    const FakeDriver& other;
    // The request covers bytes 1 and 2. Driver A holds A1 A2 there, which reads as the
    // little-endian number a2a1.
    const char* value;
  } cases[] = {{hdrA_, a_, b_, "a2a1"}, {hdrB_, b_, a_, "b2b1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hdr);
    const std::u16string request = U(c.hdr + "&OFFSET=1&WIDTH=2");
    std::u16string results;
    ASSERT_EQ(Extract(request, &results), EFI_SUCCESS) << routing_.LastError();
    EXPECT_EQ(A(results), c.hdr + "&OFFSET=1&WIDTH=2&VALUE=" + c.value);
    EXPECT_EQ(c.target.extracts.back(), request);
    // In the first round the other driver has seen nothing. In the second, driver A still holds
    // the first round's request, so only its last entry is compared.
    EXPECT_TRUE(c.other.extracts.empty() || c.other.extracts.back() != request);
    // On success Progress points at the terminating NUL, whose index is the length of the request.
    EXPECT_EQ(IndexIn(request, progress_), static_cast<long>(request.size()));
  }
  EXPECT_EQ(a_.extracts.size(), 1u);
  EXPECT_EQ(b_.extracts.size(), 1u);
}

TEST_F(RoutingTest, HeaderOnlyRequestReachesTheDriver) {
  const std::u16string request = U(hdrB_);
  std::u16string results;
  ASSERT_EQ(Extract(request, &results), EFI_SUCCESS) << routing_.LastError();
  // With no elements there are no values to add, so the answer is the header alone.
  EXPECT_EQ(A(results), hdrB_);
  ASSERT_EQ(b_.extracts.size(), 1u);
  EXPECT_TRUE(a_.extracts.empty());
}

TEST_F(RoutingTest, MultiRequestIsSplitAndTheResultsJoined) {
  const std::string partA1 = hdrA_ + "&OFFSET=1&WIDTH=2";
  const std::string partB = hdrB_ + "&OFFSET=0&WIDTH=1&OFFSET=3&WIDTH=1";
  const std::string partA2 = hdrA_ + "&OFFSET=3&WIDTH=1";
  // Driver A appears twice with B in between. Parts for the same driver are not merged, so A is
  // called twice, and the answers are joined in request order.
  const std::u16string request = U(partA1 + "&" + partB + "&" + partA2);
  std::u16string results;
  ASSERT_EQ(Extract(request, &results), EFI_SUCCESS) << routing_.LastError();
  EXPECT_EQ(A(results), partA1 + "&VALUE=a2a1&" + hdrB_ + "&OFFSET=0&WIDTH=1&VALUE=b0&OFFSET=3&WIDTH=1&VALUE=b3&" +
                            partA2 + "&VALUE=a3");
  EXPECT_EQ(a_.extracts, (std::vector<std::u16string>{U(partA1), U(partA2)}));
  EXPECT_EQ(b_.extracts, (std::vector<std::u16string>{U(partB)}));
  EXPECT_EQ(IndexIn(request, progress_), static_cast<long>(request.size()));
}

TEST_F(RoutingTest, RouteConfigWritesEachDriversBlock) {
  const std::string partA = hdrA_ + "&OFFSET=0&WIDTH=2&VALUE=0102";
  const std::string partB = hdrB_ + "&OFFSET=3&WIDTH=1&VALUE=0e";
  const std::u16string configuration = U(partA + "&" + partB);
  ASSERT_EQ(RouteCfg(configuration), EFI_SUCCESS) << routing_.LastError();
  // VALUE=0102 is the number 0x0102, stored low byte first as 02 01. Bytes outside the written
  // range keep their old contents.
  EXPECT_EQ(a_.block, (std::vector<std::uint8_t>{0x02, 0x01, 0xA2, 0xA3}));
  EXPECT_EQ(b_.block, (std::vector<std::uint8_t>{0xB0, 0xB1, 0xB2, 0x0E}));
  EXPECT_EQ(a_.routes, (std::vector<std::u16string>{U(partA)}));
  EXPECT_EQ(b_.routes, (std::vector<std::u16string>{U(partB)}));
  EXPECT_EQ(IndexIn(configuration, progress_), static_cast<long>(configuration.size()));
  EXPECT_EQ(pool_.LiveBlocks(), 0u);
}

struct RefusedCase {
  const char* name;
  const char* text;  // {A}/{B}/{C} headers; '|' marks the expected progress
  EFI_STATUS status;
  // The driver of the part before the refused one ('A' or 'B'), which the
  // call reaches before it stops; 0 when the refused part is the first.
  char routedBefore;
};

// RoutingTest already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class RoutingRefusedTest : public RoutingTest, public ::testing::WithParamInterface<RefusedCase> {};

// Parts are routed in order: the refused part and everything after it
// reach no driver, the parts before it have reached theirs.
TEST_P(RoutingRefusedTest, RoutingStopsAtTheRefusedPart) {
  const RefusedCase& c = GetParam();
  // The tokens are expanded before the marker is taken out, so mark is an index into the full text
  // with its long headers.
  const auto [text, mark] = TakeMarker(Expand(c.text));
  EXPECT_EQ(Extract(text), c.status);
  EXPECT_EQ(IndexIn(text, progress_), static_cast<long>(mark));
  EXPECT_FALSE(routing_.LastError().empty());
  // Extract has just left the same expected pointer here, so it is cleared to make RouteConfig set
  // it again.
  progress_ = nullptr;
  EXPECT_EQ(RouteCfg(text), c.status);
  EXPECT_EQ(IndexIn(text, progress_), static_cast<long>(mark));
  // The same text goes through both calls, so a driver ahead of the refused part has one extract
  // and one route. In these cases that part is a bare header, which both directions accept.
  const std::size_t callsA = c.routedBefore == 'A' ? 1 : 0;
  const std::size_t callsB = c.routedBefore == 'B' ? 1 : 0;
  EXPECT_EQ(a_.extracts.size(), callsA);
  EXPECT_EQ(a_.routes.size(), callsA);
  EXPECT_EQ(b_.extracts.size(), callsB);
  EXPECT_EQ(b_.routes.size(), callsB);
  EXPECT_EQ(pool_.LiveBlocks(), 0u) << "the results gathered before the refused part are freed";
}

// A macro, because adjacent string literals join only at compile time and a constant could not be
// placed between them.
#define ZERO_GUID "GUID=00000000000000000000000000000000"

// A PATH that leads to no driver, whether unknown, malformed or not hex, gives EFI_NOT_FOUND,
// while a missing keyword gives EFI_INVALID_PARAMETER. "unserved_path_behind_a_bad_guid" shows
// that the short GUID is not what decides: its end-node-only path is well formed, but no driver
// owns it.
INSTANTIATE_TEST_SUITE_P(
    Cases, RoutingRefusedTest,
    ::testing::Values(
        RefusedCase{"unknown_path_last", "{A}&|{C}&OFFSET=0&WIDTH=1&VALUE=01", EFI_NOT_FOUND, 'A'},
        RefusedCase{"unknown_path_first", "|{C}&OFFSET=0&WIDTH=1&VALUE=01&{B}&OFFSET=0&WIDTH=1&VALUE=01", EFI_NOT_FOUND,
                    0},
        RefusedCase{"unknown_path_alone", "|{C}", EFI_NOT_FOUND, 0},
        RefusedCase{"path_not_a_device_path", "{A}&|" ZERO_GUID "&NAME=0041&PATH=0102&OFFSET=0&WIDTH=1", EFI_NOT_FOUND,
                    'A'},
        RefusedCase{"path_without_end_node", "|" ZERO_GUID "&NAME=0041&PATH=01040400", EFI_NOT_FOUND, 0},
        RefusedCase{"path_end_node_cut_short", "|" ZERO_GUID "&NAME=0041&PATH=7fff040", EFI_NOT_FOUND, 0},
        RefusedCase{"path_not_hex", "|" ZERO_GUID "&NAME=0041&PATH=7fff04zz", EFI_NOT_FOUND, 0},
        RefusedCase{"unserved_path_behind_a_bad_guid", "{B}&|GUID=12&NAME=0041&PATH=7fff0400", EFI_NOT_FOUND, 'B'},
        RefusedCase{"no_path_keyword", "{A}&|" ZERO_GUID "&NAME=0041&OFFSET=0&WIDTH=1", EFI_INVALID_PARAMETER, 'A'},
        RefusedCase{"no_name_keyword", "|" ZERO_GUID "&PATH=7fff0400", EFI_INVALID_PARAMETER, 0},
        RefusedCase{"not_a_header", "|OFFSET=0&WIDTH=1", EFI_INVALID_PARAMETER, 0},
        RefusedCase{"empty", "|", EFI_INVALID_PARAMETER, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The routing finds the driver by PATH alone: malformed GUID or NAME digits
// and digits behind the device path's end node are the driver's to judge.
TEST_F(RoutingTest, PartsReachTheDriverOfTheirPathWhateverTheirGuidAndName) {
  const std::string pathA = A(sim::BytesToHex(pathA_));
  const std::string cases[] = {
      "GUID=12&NAME=0041&PATH=" + pathA,                               // GUID too short
      "GUID=zz000000000000000000000000000000&NAME=004&PATH=" + pathA,  // not hex, odd NAME
      hdrA_ + "0",                                                     // a lone digit behind the path
      hdrA_ + "00ff",                                                  // bytes behind the end node
  };
  a_.forcedStatus = EFI_SUCCESS;  // the fake driver answers without judging the text
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    const std::u16string configuration = U(text + "&OFFSET=0&WIDTH=1&VALUE=01");
    // Clearing the list makes entry 0 belong to the current case.
    a_.routes.clear();
    // The forced answer comes with a NULL Progress, so a driver's success has to count even when
    // it reports no position.
    EXPECT_EQ(RouteCfg(configuration), EFI_SUCCESS) << routing_.LastError();
    ASSERT_EQ(a_.routes.size(), 1u);
    EXPECT_EQ(a_.routes[0], configuration);
  }
  EXPECT_TRUE(b_.routes.empty());
}

TEST_F(RoutingTest, RouteConfigFailureInADriverIsMappedBackIntoTheInput) {
  // The marker stands at the '&' of B's second element, whose WIDTH is 0. The driver reports that
  // place within its own copy of the part, and the service must carry it over to the same distance
  // from B's header in the full text.
  const auto [text, mark] = TakeMarker(Expand("{A}&OFFSET=0&WIDTH=1&VALUE=55&{B}&OFFSET=0&WIDTH=1&VALUE=66"
                                              "|&OFFSET=1&WIDTH=0&VALUE=00"));
  EXPECT_EQ(RouteCfg(text), EFI_INVALID_PARAMETER);
  EXPECT_EQ(IndexIn(text, progress_), static_cast<long>(mark));
  EXPECT_NE(routing_.LastError().find("WIDTH of the element"), std::string::npos) << routing_.LastError();
  EXPECT_EQ(a_.block[0], 0x55) << "the part before the failing one has been routed";
  // B's first element was valid, yet 0x66 was not stored: ConfigToBlock leaves the block untouched
  // when a later element fails.
  EXPECT_EQ(b_.block, (std::vector<std::uint8_t>{0xB0, 0xB1, 0xB2, 0xB3}));
}

TEST_F(RoutingTest, ExtractConfigFailureInADriverIsMappedBackAndFreesEarlierResults) {
  // Offset 9 lies outside B's 4-byte block, so BlockToConfig fails in the driver after A's answer
  // has already been allocated.
  const auto [text, mark] = TakeMarker(Expand("{A}&OFFSET=0&WIDTH=1&{B}&OFFSET=0&WIDTH=1|&OFFSET=9&WIDTH=1"));
  EXPECT_EQ(Extract(text), EFI_DEVICE_ERROR);
  EXPECT_EQ(IndexIn(text, progress_), static_cast<long>(mark));
  EXPECT_EQ(pool_.LiveBlocks(), 0u);
}

// A NULL Progress has no place in the part's text, so the service falls back to the start of the
// part whose driver failed.
TEST_F(RoutingTest, DriverProgressOutsideItsCopyPointsAtThePart) {
  b_.forcedStatus = EFI_ACCESS_DENIED;
  const auto request = TakeMarker(Expand("{A}&OFFSET=0&WIDTH=1&|{B}&OFFSET=0&WIDTH=1"));
  EXPECT_EQ(Extract(request.text), EFI_ACCESS_DENIED) << routing_.LastError();
  EXPECT_EQ(IndexIn(request.text, progress_), static_cast<long>(request.mark));
  const auto configuration = TakeMarker(Expand("{A}&OFFSET=0&WIDTH=1&VALUE=01&|{B}&OFFSET=0&WIDTH=1&VALUE=02"));
  EXPECT_EQ(RouteCfg(configuration.text), EFI_ACCESS_DENIED) << routing_.LastError();
  EXPECT_EQ(IndexIn(configuration.text, progress_), static_cast<long>(configuration.mark));
  // There is no rollback: A's value stays written although B then refuses.
  EXPECT_EQ(a_.block[0], 0x01);
  EXPECT_EQ(pool_.LiveBlocks(), 0u);
}

// A success status alone is not enough for ExtractConfig, because there would be no text to join.
TEST_F(RoutingTest, DriverSucceedingWithoutResultsIsADeviceError) {
  a_.noResults = true;
  const auto [text, mark] = TakeMarker(Expand("|{A}&OFFSET=0&WIDTH=1"));
  EXPECT_EQ(Extract(text), EFI_DEVICE_ERROR);
  EXPECT_EQ(IndexIn(text, progress_), static_cast<long>(mark));
}

TEST_F(RoutingTest, DriversWorkOnPrivateCopies) {
  a_.scribble = true;
  const std::u16string request = U(hdrA_ + "&OFFSET=0&WIDTH=1");
  const std::u16string before = request;
  std::u16string results;
  ASSERT_EQ(Extract(request, &results), EFI_SUCCESS) << routing_.LastError();
  // The driver overwrote the start of the text it was given, so an unchanged request shows that it
  // did not receive the caller's buffer.
  EXPECT_EQ(request, before);
  EXPECT_EQ(A(results), hdrA_ + "&OFFSET=0&WIDTH=1&VALUE=a0");
}

TEST_F(RoutingTest, ExhaustedPoolLeavesNothingAllocated) {
  const std::u16string request = U(hdrA_ + "&OFFSET=0&WIDTH=1&" + hdrB_ + "&OFFSET=0&WIDTH=1");
  // Allocations: A's result, B's result, the joined result.
  for (int failing = 1; failing <= 3; ++failing) {
    SCOPED_TRACE(failing);
    pool_.FailAllocation(failing);
    EXPECT_EQ(Extract(request), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(pool_.LiveBlocks(), 0u);
  }
}

TEST_F(RoutingTest, NullArguments) {
  const std::u16string request = U(hdrA_);
  CHAR16* results = nullptr;
  EXPECT_EQ(proto_->ExtractConfig(proto_, request.c_str(), nullptr, &results), EFI_INVALID_PARAMETER);
  EXPECT_EQ(proto_->ExtractConfig(proto_, request.c_str(), &progress_, nullptr), EFI_INVALID_PARAMETER);
  // Progress is preset to a non-null value because a NULL text offers no position to point at, and
  // the service must clear the pointer itself.
  progress_ = reinterpret_cast<CHAR16*>(&sentinel_);
  EXPECT_EQ(proto_->ExtractConfig(proto_, nullptr, &progress_, &results), EFI_INVALID_PARAMETER);
  EXPECT_EQ(progress_, nullptr);
  EXPECT_EQ(results, nullptr);
  EXPECT_EQ(proto_->RouteConfig(proto_, request.c_str(), nullptr), EFI_INVALID_PARAMETER);
  progress_ = reinterpret_cast<CHAR16*>(&sentinel_);
  EXPECT_EQ(proto_->RouteConfig(proto_, nullptr, &progress_), EFI_INVALID_PARAMETER);
  EXPECT_EQ(progress_, nullptr);
  EXPECT_TRUE(a_.extracts.empty() && a_.routes.empty());
  // The arguments are checked before any part is resolved, so neither the resolver nor a driver
  // has been called.
  EXPECT_EQ(resolverCalls_, 0);
}

TEST_F(RoutingTest, WithoutResolverNothingIsFound) {
  // The empty resolver replaces the fixture's, so even driver A's valid path finds nobody.
  routing_.SetResolver({});
  EXPECT_EQ(Extract(U(hdrA_)), EFI_NOT_FOUND);
  EXPECT_TRUE(a_.extracts.empty());
}

TEST_F(RoutingTest, ExportAndAlternativeConfigurationsAreNotOffered) {
  // Both calls must clear the output pointer even though they deliver nothing, so it starts out
  // non-null.
  CHAR16* out = reinterpret_cast<CHAR16*>(&sentinel_);
  EXPECT_EQ(proto_->ExportConfig(proto_, &out), EFI_UNSUPPORTED);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(proto_->ExportConfig(proto_, nullptr), EFI_INVALID_PARAMETER);
  out = reinterpret_cast<CHAR16*>(&sentinel_);
  const std::u16string resp = U(hdrA_);
  EXPECT_EQ(proto_->GetAltConfig(proto_, resp.c_str(), &kVarGuid, u"VarA", nullptr, nullptr, &out), EFI_NOT_FOUND);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(proto_->GetAltConfig(proto_, resp.c_str(), &kVarGuid, u"VarA", nullptr, nullptr, nullptr),
            EFI_INVALID_PARAMETER);
}

TEST_F(RoutingTest, EachInterfaceAllocatesFromItsOwnPool) {
  TrackingPool otherPool;
  // This second service has no resolver. BlockToConfig works without one, because the caller hands
  // in the block directly and the header is not used to find a driver.
  sim::ConfigRouting other(otherPool);
  EFI_HII_CONFIG_ROUTING_PROTOCOL* otherProto = other.Protocol();
  const std::array<std::uint8_t, 1> block{0x42};
  const std::u16string request = U(hdrA_ + "&OFFSET=0&WIDTH=1");
  CHAR16* config = nullptr;
  ASSERT_EQ(otherProto->BlockToConfig(otherProto, request.c_str(), block.data(), 1, &config, &progress_), EFI_SUCCESS);
  EXPECT_TRUE(otherPool.Owns(config));
  EXPECT_EQ(pool_.LiveBlocks(), 0u);
  // The block goes back to the pool that allocated it; the fixture's pool does not own it.
  otherPool.Free(config);
}

}  // namespace
