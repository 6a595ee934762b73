// Memos, pictures, blobs, V fields and enciphered tables through the VQ_
// interface, with the real engine and driver: the peer tables' memos, memo
// files of our own, memos the engine writes (read back by python3-dbf too),
// two processes writing one shared table, and the cipher round trip.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "memo_support.h"
#include "peer_fixtures.h"
#include "plat/platform.h"
#include "vq_support.h"

using memotest::Fpt;
using memotest::ref_text;

namespace {

// The memo as VQ_GETMEMO hands it (string type 1): the text, freed.
std::string get_memo(const char* field, int wrap = 0) {
  char* s = VQ_GETMEMO(field, wrap);
  std::string out = s ? s : "";
  if (s && s != TASKPTR()->resultBuffer) VQ_MEMDEALLOC(s);
  return out;
}

std::string get_blob(const char* field) {
  const uint32_t n = VQ_GETBLOBLENGTH(field);
  std::string buf(n + 1, '\0');
  const uint32_t got = VQ_GETBLOBN(field, buf.data(), buf.size());
  EXPECT_EQ(got, n);
  return buf.substr(0, n);
}

// Runs a python3-dbf script; its standard output.
std::string python(const std::string& script) {
  std::string cmd = "/usr/bin/python3 -c '" + script + "' 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
  std::string out;
  char buf[65536];
  size_t n;
  while (p && (n = fread(buf, 1, sizeof buf, p.get())) > 0) out.append(buf, n);
  return out;
}

std::string hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string h;
  for (unsigned char c : s) {
    h += d[c >> 4];
    h += d[c & 15];
  }
  return h;
}

class MemoCalls : public vqtest::VqTest {
 protected:
  // ID C(3), NOTES M(width) of the version, with the memo file; area or 0.
  int16_t table(const std::string& name, const Fpt& fpt, const std::vector<std::string>& refs,
                unsigned char version = 0xF5, int mode = 2) {
    const bool binary = version == 0x30;
    std::vector<std::string> records;
    for (size_t i = 0; i < refs.size(); ++i) records.push_back(" r" + std::to_string(i % 10) + "x" + refs[i]);
    auto bytes = dbftest::make_dbf(version, {{"ID", 'C', 3}, {"NOTES", 'M', binary ? 4u : 10u}}, records,
                                   binary ? 32 * 3 + 1 + 263 : -1);
    if (binary) bytes[28] = 0x02;
    dbftest::write_file(dir_.file(name + ".FPT"), fpt.bytes);
    return use(bytes, name, mode);
  }
  std::string fpt_path(const std::string& name) const { return dir_.file(name + ".FPT"); }
};

// Every memo of every peer table reads as its producer wrote it: as text up
// to 65518 bytes, and as bytes through the blob calls whatever its length.
TEST_F(MemoCalls, PeerMemosReadAsRecorded) {
  auto fixtures = peer::load_all();
  ASSERT_FALSE(fixtures.empty());
  int memos = 0;
  for (const auto& fx : fixtures) {
    SCOPED_TRACE(fx.name);
    ASSERT_GT(VQ_USE(fx.table.c_str(), "PEER", ZBE_OPEN_READONLY, ZBE_VQFOX), 0);
    for (const auto& r : fx.records) {
      VQ_GO(uint32_t(r.recno));
      for (size_t i = 0; i < fx.fields.size(); ++i) {
        if (fx.fields[i].type != 'M') continue;
        SCOPED_TRACE(r.recno);
        const char* name = fx.fields[i].name.c_str();
        const std::string& want = r.values[i];
        if (want.size() <= 65518) {
          EXPECT_EQ(get_memo(name), want);
        }
        EXPECT_EQ(VQ_GETBLOBLENGTH(name), want.size());
        EXPECT_EQ(get_blob(name), want);
        EXPECT_EQ(VQ_EMPTY(name), want.empty() ? -1 : 0);
        ++memos;
      }
    }
    VQ_CLOSE();
  }
  EXPECT_GT(memos, 20);
  EXPECT_TRUE(vqtest::codes().empty());
}

// Memo files of our own: block sizes 32 and 1024, binary memos holding every
// byte value, 0x30 tables, texts of 65518, 65519 and 200,000 bytes.
TEST_F(MemoCalls, OwnMemoFilesReadBothWays) {
  const std::string binary = memotest::all_bytes(700);
  const std::string texts[] = {"short", std::string(65518, 't'), std::string(65519, 'u'), std::string(200000, 'v'),
                               binary};
  int n = 0;
  for (uint32_t bs : {32u, 1024u}) {
    for (unsigned char version : {0xF5, 0x30}) {
      SCOPED_TRACE(std::to_string(bs) + " " + std::to_string(version));
      Fpt fpt(bs);
      std::vector<std::string> refs;
      for (const auto& t : texts) {
        const uint32_t b = fpt.add(t);
        refs.push_back(version == 0x30 ? memotest::ref_binary(b) : ref_text(b));
      }
      const std::string name = "OWN" + std::to_string(n++);
      ASSERT_GT(table(name, fpt, refs, version), 0);
      for (size_t i = 0; i < std::size(texts); ++i) {
        SCOPED_TRACE(i);
        VQ_GO(uint32_t(i + 1));
        vqtest::clear_codes();
        const std::string& t = texts[i];
        EXPECT_EQ(get_memo("NOTES"), t.size() <= 65518 ? t.substr(0, t.find('\0')) : "");
        EXPECT_EQ(vqtest::codes(), t.size() <= 65518 ? std::vector<int>{} : std::vector<int>{3700});
        EXPECT_EQ(get_blob("NOTES"), t);
        EXPECT_EQ(VQ_EMPTY("NOTES"), 0);
      }
      VQ_CLOSE();
    }
  }
}

// Memos the engine writes read back identically through the engine and,
// for texts and blobs, with python3-dbf.
TEST_F(MemoCalls, WrittenMemosReadBack) {
  struct Memo {
    bool blob;
    std::string data;
  };
  const std::vector<Memo> memos = {
      {false, ""},
      {false, "1"},
      {false, std::string(56, 'o')},  // exactly one block of 64
      {false, std::string(65, 'p')},  // block size + 1
      {false, std::string(65518, 'q')},
      {true, memotest::all_bytes(65536)},
      {true, memotest::all_bytes(1 << 20)},
  };
  std::vector<std::string> blank(memos.size(), ref_text(0));
  ASSERT_GT(table("W", Fpt(64), blank), 0);
  for (size_t i = 0; i < memos.size(); ++i) {
    VQ_GO(uint32_t(i + 1));
    if (memos[i].blob) {
      EXPECT_EQ(VQ_PUTBLOB("NOTES", memos[i].data.data(), uint32_t(memos[i].data.size())), memos[i].data.size());
    } else {
      VQ_REPLACE("NOTES", ZBE_VT_MEMO, memos[i].data.c_str());
    }
  }
  VQ_COMMIT();
  for (size_t i = 0; i < memos.size(); ++i) {
    SCOPED_TRACE(i);
    VQ_GO(uint32_t(i + 1));
    EXPECT_EQ(get_blob("NOTES"), memos[i].data);
    EXPECT_EQ(VQ_FIELDTYPE("NOTES"), std::string(memos[i].blob ? "B" : "M"));
    if (!memos[i].blob) {
      EXPECT_EQ(get_memo("NOTES"), memos[i].data);
    }
    EXPECT_EQ(VQ_EMPTY("NOTES"), memos[i].data.empty() ? -1 : 0);
  }
  EXPECT_TRUE(vqtest::codes().empty());
  VQ_CLOSE();
  // python3-dbf sees the texts, and the blobs behind their signatures.
  const std::string out = python(
      "import dbf,binascii\n"
      "t=dbf.Table(\"" + dir_.file("W.DBF") + "\", codepage=\"cp437\")\n"
      "t.open()\n"
      "for r in t: print(binascii.hexlify(r.notes.encode(\"cp437\")).decode())\n");
  std::string want;
  for (const auto& m : memos)
    want += hex(m.blob ? memotest::signature(false, uint32_t(m.data.size())) + m.data : m.data) + "\n";
  EXPECT_EQ(out, want);
}

// A memo rewritten shorter stays in place; longer, it moves to the end.
TEST_F(MemoCalls, RewritesAndTheFileSize) {
  ASSERT_GT(table("S", Fpt(64), {ref_text(0)}), 0);
  VQ_REPLACE("NOTES", ZBE_VT_MEMO, std::string(300, 'a').c_str());
  VQ_COMMIT();
  const std::string first = VQ_GETSTRING("NOTES");
  const auto size1 = dbftest::read_file(fpt_path("S")).size();
  VQ_REPLACE("NOTES", ZBE_VT_MEMO, std::string(100, 'b').c_str());
  VQ_COMMIT();
  EXPECT_EQ(std::string(VQ_GETSTRING("NOTES")), first);
  EXPECT_EQ(dbftest::read_file(fpt_path("S")).size(), size1);
  VQ_REPLACE("NOTES", ZBE_VT_MEMO, std::string(1000, 'c').c_str());
  VQ_COMMIT();
  EXPECT_NE(std::string(VQ_GETSTRING("NOTES")), first);
  EXPECT_EQ(dbftest::read_file(fpt_path("S")).size(), (512 + 320) + 1008u);
  EXPECT_EQ(get_memo("NOTES"), std::string(1000, 'c'));
}

// Pictures and blobs from files, to files and to the clipboard.
std::string g_clip;
bool record_clipboard(intptr_t, unsigned format, const void* data, size_t size) {
  g_clip = std::to_string(format) + ":" + std::string(static_cast<const char*>(data), size);
  return true;
}

TEST_F(MemoCalls, PicturesAndBlobFiles) {
  ASSERT_GT(table("P", Fpt(64), {ref_text(0), ref_text(0)}), 0);
  const std::string bitmap = std::string("BM") + std::string(12, '\x01') + "DIB-BITS";
  dbftest::write_file(dir_.file("pic.bmp"), std::vector<unsigned char>(bitmap.begin(), bitmap.end()));
  VQ_REPLACE("NOTES", ZBE_VT_PICTURE, dir_.file("pic.bmp").c_str());
  EXPECT_EQ(std::string(VQ_FIELDTYPE("NOTES")), "P");
  EXPECT_EQ(VQ_GETBLOBLENGTH("NOTES"), bitmap.size());
  EXPECT_EQ(get_memo("NOTES"), "");
  // No clipboard without UI services that have one.
  EXPECT_EQ(VQ_GETBITMAP("NOTES", 0), 0);
  plat::UiServices ui = *plat::ui_services();
  ui.set_clipboard = record_clipboard;
  plat::set_ui_services(&ui);
  g_clip.clear();
  EXPECT_EQ(VQ_GETBITMAP("NOTES", 0), -1);
  EXPECT_EQ(g_clip, "8:DIB-BITS");
  VQ_GO(2);
  vqtest::clear_codes();
  EXPECT_EQ(VQ_GETBITMAP("NOTES", 0), 0);
  EXPECT_EQ(vqtest::codes(), std::vector<int>{550});
  VQ_REPLACE("NOTES", ZBE_VT_BLOBFILE, dir_.file("pic.bmp").c_str());
  EXPECT_EQ(std::string(VQ_FIELDTYPE("NOTES")), "B");
  const std::string out = dir_.file("out.bin");
  EXPECT_EQ(VQ_BLOBTOFILE("NOTES", out.c_str()), -1);
  auto back = dbftest::read_file(out);
  EXPECT_EQ(std::string(back.begin(), back.end()), bitmap);
  vqtest::clear_codes();
  VQ_REPLACE("NOTES", ZBE_VT_BLOBFILE, dir_.file("missing.bin").c_str());
  EXPECT_EQ(vqtest::codes(), std::vector<int>{1800});
  dbftest::write_file(dir_.file("empty.bin"), {});
  vqtest::clear_codes();
  VQ_REPLACE("NOTES", ZBE_VT_BLOBFILE, dir_.file("empty.bin").c_str());
  EXPECT_EQ(vqtest::codes(), std::vector<int>{2300});
  plat::set_ui_services(nullptr);
}

// M fields as texts and numbers: the stored block reference.
TEST_F(MemoCalls, MemoFieldsAsStringsAndBlanks) {
  Fpt fpt(64);
  const uint32_t a = fpt.add("held");
  ASSERT_GT(table("G", fpt, {ref_text(a), ref_text(0)}), 0);
  EXPECT_EQ(std::string(VQ_GETSTRING("NOTES")), ref_text(a));
  EXPECT_EQ(VQ_GETLONG("NOTES"), int32_t(a));
  EXPECT_EQ(VQ_EMPTY("NOTES"), 0);
  VQ_GO(2);
  EXPECT_EQ(VQ_EMPTY("NOTES"), -1);
  VQ_CLOSE();
  // In a 0x30 table the reference is binary; it still counts.
  Fpt f30(64);
  const uint32_t b = f30.add("held");
  ASSERT_GT(table("G30", f30, {memotest::ref_binary(b)}, 0x30), 0);
  EXPECT_EQ(VQ_EMPTY("NOTES"), 0);
  EXPECT_EQ(VQ_GETLONG("NOTES"), int32_t(b));
}

// V fields through the typed getters, VQ_GETSTRING and VQ_REPLACE.
TEST_F(MemoCalls, VFields) {
  auto bytes = dbftest::make_dbf(0xF5, {{"V", 'V', 10}, {"D", 'V', 3}}, {" "});
  dbftest::write_file(dir_.file("VF.FPT"), Fpt(64).bytes);
  ASSERT_GT(use(bytes, "VF"), 0);
  int32_t n = 1234;
  VQ_REPLACE("V", ZBE_VT_INT32, &n);
  EXPECT_EQ(VQ_GETLONG("V"), 1234);
  EXPECT_EQ(std::string(VQ_GETSTRING("V")), "      1234");
  EXPECT_EQ(std::string(VQ_FIELDTYPE("V")), "N");
  VQ_REPLACE("V", ZBE_VT_CHARACTER, "a text longer than the field");
  EXPECT_EQ(std::string(VQ_GETSTRING("V")), "a text longer than the field");
  EXPECT_EQ(std::string(VQ_FIELDTYPE("V")), "C");
  EXPECT_EQ(VQ_FIELDWIDTH("V"), 28);
  VQ_REPLACE("D", ZBE_VT_DATETEXT, "12/31/96");
  EXPECT_EQ(std::string(VQ_GETDATESTRING("D")), "12/31/96");
  EXPECT_EQ(std::string(VQ_FIELDTYPE("D")), "D");
  VQ_COMMIT();
  VQ_GO(1);
  EXPECT_EQ(std::string(VQ_GETSTRING("V")), "a text longer than the field");
  EXPECT_TRUE(vqtest::codes().empty());
}

// Two programs writing memos into one shared table at once: every memo
// intact, and no two memos share a block.
TEST_F(MemoCalls, TwoProcessesShareTheMemoFile) {
  constexpr int kEach = 1000;
  std::vector<std::string> blank(2 * kEach, ref_text(0));
  ASSERT_GT(table("SH", Fpt(64), blank, 0xF5, ZBE_OPEN_SHARED), 0);
  VQ_CLOSE();
  auto memo_for = [](int r) {
    std::mt19937 rng{uint32_t(r)};
    return std::string(1 + rng() % 300, char('a' + r % 26)) + std::to_string(r);
  };
  const std::string path = dir_.file("SH.DBF");
  pid_t kids[2];
  for (int k = 0; k < 2; ++k) {
    kids[k] = fork();
    ASSERT_GE(kids[k], 0);
    if (kids[k] == 0) {
      // Contention on a loaded machine, not a time-out, is what is tested.
      VQ_SETLOCKTIMEOUT(30);
      int status = VQ_USE(path.c_str(), "SH", ZBE_OPEN_SHARED, ZBE_VQFOX) > 0 ? 0 : 1;
      // Interleaved record numbers, so both write at the same time.
      for (int i = 0; i < kEach && status == 0; ++i) {
        const int r = 2 * i + k + 1;
        VQ_GO(uint32_t(r));
        VQ_REPLACE("NOTES", ZBE_VT_MEMO, memo_for(r).c_str());
      }
      VQ_CLOSEALL();
      // Every refused write was reported (a box here); none may be.
      for (const int code : vqtest::codes()) {
        std::fprintf(stderr, "child %d: error %d\n", k, code);
        status = 2;
      }
      _exit(status);
    }
  }
  for (pid_t kid : kids) {
    int status = 0;
    ASSERT_EQ(waitpid(kid, &status, 0), kid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  ASSERT_GT(VQ_USE(path.c_str(), "SH", ZBE_OPEN_READONLY, ZBE_VQFOX), 0);
  std::map<uint32_t, uint32_t> used;  // first block -> blocks
  for (int r = 1; r <= 2 * kEach; ++r) {
    VQ_GO(uint32_t(r));
    ASSERT_EQ(get_memo("NOTES"), memo_for(r)) << r;
    const uint32_t block = uint32_t(VQ_GETLONG("NOTES"));
    EXPECT_TRUE(used.emplace(block, uint32_t((memo_for(r).size() + 8 + 63) / 64)).second) << r;
  }
  uint32_t end = 0;
  for (const auto& [first, count] : used) {
    EXPECT_GE(first, end);
    end = first + count;
  }
}

// Encipher, close, reopen with the password: every field and text memo as
// before; without it records read enciphered; decipher gives the original
// bytes of the table back.
TEST_F(MemoCalls, EncipheredTablesRoundTrip) {
  Fpt fpt(64);
  const uint32_t a = fpt.add("the first memo"), b = fpt.add("the second\r\nmemo");
  auto bytes = dbftest::make_dbf(0xF5, {{"NAME", 'C', 8}, {"NOTES", 'M', 10}},
                                 {" Alice   " + ref_text(a), "*Bob     " + ref_text(b), " Carol   " + ref_text(0)});
  const struct tm now = plat::local_now();
  bytes[1] = uint8_t(now.tm_year), bytes[2] = uint8_t(now.tm_mon + 1), bytes[3] = uint8_t(now.tm_mday);
  dbftest::write_file(dir_.file("ENC.FPT"), fpt.bytes);
  ASSERT_GT(use(bytes, "ENC"), 0);
  const auto original = dbftest::read_file(path("ENC"));
  const auto originalMemo = fpt.bytes;
  VQ_SETPASSWORD("s3cret");
  EXPECT_EQ(VQ_ISENCRYPTED(0), 0);
  VQ_GO(2);
  EXPECT_EQ(VQ_DBFENCRYPT(), -1);
  EXPECT_EQ(VQ_RECNO(), 2);
  EXPECT_EQ(VQ_ISENCRYPTED(0), -1);
  EXPECT_EQ(VQ_ISENCRYPTED(1), -1);
  VQ_CLOSE();

  ASSERT_GT(VQ_USE(path("ENC").c_str(), "ENC", 2, ZBE_VQFOX), 0);
  EXPECT_NE(std::string(VQ_GETSTRING("NAME")), "Alice   ");
  VQ_SETPASSWORD("s3cret");
  const char* names[] = {"Alice   ", "Bob     ", "Carol   "};
  const char* notes[] = {"the first memo", "the second\r\nmemo", ""};
  for (uint32_t r = 1; r <= 3; ++r) {
    VQ_GO(r);
    EXPECT_EQ(std::string(VQ_GETSTRING("NAME")), names[r - 1]);
    EXPECT_EQ(get_memo("NOTES"), notes[r - 1]);
    EXPECT_EQ(VQ_DELETED(), r == 2 ? -1 : 0);
  }
  EXPECT_EQ(VQ_DBFDECRYPT(), -1);
  VQ_CLOSE();
  EXPECT_EQ(dbftest::read_file(path("ENC")), original);
  EXPECT_EQ(dbftest::read_file(dir_.file("ENC.FPT")), originalMemo);
  EXPECT_TRUE(vqtest::codes().empty());
}

TEST_F(MemoCalls, BufferCipher) {
  char buf[] = "some bytes to hide";
  const std::string plain = buf;
  EXPECT_EQ(VQ_ENCRYPT(buf, "longpassword", int(plain.size())), buf);
  EXPECT_NE(std::string(buf), plain);
  EXPECT_EQ(VQ_DECRYPT(buf, "longpass", int(plain.size())), buf);
  EXPECT_EQ(std::string(buf), plain);
  vqtest::clear_codes();
  EXPECT_EQ(VQ_ENCRYPT(buf, nullptr, int(plain.size())), nullptr);
  EXPECT_EQ(vqtest::codes(), std::vector<int>{962});
  EXPECT_EQ(std::string(buf), plain);
  // Without a current area nothing counts as enciphered.
  vqtest::clear_codes();
  EXPECT_EQ(VQ_ISENCRYPTED(1), 0);
  EXPECT_EQ(vqtest::codes(), std::vector<int>{3200});
}

}  // namespace
