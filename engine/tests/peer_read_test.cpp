// Every peer table reads, through VQ_ calls only, exactly as its producer
// recorded: every record's delete flag and every non-memo field's value, in
// natural order, from the top down and from the bottom up.
#include <string>

#include "peer_fixtures.h"
#include "vq_support.h"

namespace {

std::string trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

// The field as the fixture states it: C and L as stored, N, F and D without
// their surrounding blanks. False for types the fixture states otherwise.
bool field_text(const peer::Field& f, std::string* out) {
  const char* raw = VQ_GETSTRING(f.name.c_str());
  switch (f.type) {
    case 'C':
    case 'L':
      *out = raw;
      return true;
    case 'N':
    case 'F':
    case 'D':
      *out = trimmed(raw);
      return true;
    default:
      return false;
  }
}

void expect_record(const peer::Fixture& fx, const peer::Record& r) {
  SCOPED_TRACE("record " + std::to_string(r.recno));
  ASSERT_EQ(VQ_RECNO(), r.recno);
  EXPECT_EQ(VQ_EOF(), 0);
  EXPECT_EQ(VQ_DELETED(), r.deleteByte == '*' ? -1 : 0);
  ASSERT_EQ(r.values.size(), fx.fields.size());
  for (size_t i = 0; i < fx.fields.size(); ++i) {
    std::string got;
    if (!field_text(fx.fields[i], &got)) continue;
    EXPECT_EQ(got, r.values[i]) << fx.fields[i].name;
  }
}

using PeerTables = vqtest::VqTest;

TEST_F(PeerTables, ReadExactlyAsTheirProducerRecorded) {
  auto fixtures = peer::load_all();
  ASSERT_FALSE(fixtures.empty()) << "no peer fixtures under " << peer::root() << " (python3 needed)";
  for (const auto& fx : fixtures) {
    SCOPED_TRACE(fx.name);
    ASSERT_GT(VQ_USE(fx.table.c_str(), "PEER", ZBE_OPEN_READONLY, ZBE_VQFOX), 0);
    ASSERT_EQ(VQ_RECCOUNT(), int32_t(fx.records.size()));
    ASSERT_EQ(VQ_FIELDCOUNT(), int16_t(fx.fields.size()));
    for (size_t i = 0; i < fx.fields.size(); ++i) {
      EXPECT_EQ(VQ_FIELDNAME(int(i + 1)), fx.fields[i].name);
      EXPECT_EQ(VQ_FIELDWIDTH(fx.fields[i].name.c_str()), fx.fields[i].length);
    }

    VQ_GOTOP();
    for (const auto& r : fx.records) {
      expect_record(fx, r);
      VQ_SKIP(1);
    }
    EXPECT_EQ(VQ_EOF(), -1);
    EXPECT_EQ(VQ_RECNO(), int32_t(fx.records.size()) + 1);

    VQ_GOBOTTOM();
    for (auto r = fx.records.rbegin(); r != fx.records.rend(); ++r) {
      expect_record(fx, *r);
      VQ_SKIP(-1);
    }
    EXPECT_EQ(VQ_BOF(), -1);
    VQ_CLOSE();
  }
  EXPECT_TRUE(vqtest::codes().empty());
}

}  // namespace
