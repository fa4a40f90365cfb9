// Golden bytes of the classroom network's messages. The expected blocks are
// laid out here field by field from the documented offsets, independently of
// the encoders under test.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>

#include "protocol/command.h"
#include "protocol/discovery.h"
#include "protocol/filechannel.h"
#include "protocol/proxy.h"
#include "protocol/scoring.h"

using wire::Bytes;

namespace {

// Expected message block that starts as all zeros and is filled by chained writes at absolute
// offsets. Whatever a test does not write must therefore be zero in the encoder's output too, so
// comparing whole blocks also checks padding, text terminators and unused tails. Each write goes
// through at(), which throws past the end of the block, so a wrong offset fails the test instead
// of corrupting memory.
struct Golden {
  Bytes b;
  explicit Golden(size_t n) : b(n, 0) {}
  // Stores the lowest byte first whatever the host's byte order. The cast to unsigned keeps the
  // shifts well defined for negative values; -1 becomes four 0xff bytes.
  Golden& i32(size_t off, int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    b.at(off) = u & 0xff;
    b.at(off + 1) = (u >> 8) & 0xff;
    b.at(off + 2) = (u >> 16) & 0xff;
    b.at(off + 3) = (u >> 24) & 0xff;
    return *this;
  }
  Golden& u8(size_t off, uint8_t v) {
    b.at(off) = v;
    return *this;
  }
  // Copies the bytes as given, so text outside ASCII must be passed already in GBK. No terminator
  // is written: the zero fill supplies it. The width of the field is not checked here, and a text
  // that is too long would run into the next field.
  Golden& str(size_t off, std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) b.at(off + i) = static_cast<uint8_t>(s[i]);
    return *this;
  }
};

// "张三" in GBK.
const char kZhangSanGbk[] = "\xd5\xc5\xc8\xfd";

}  // namespace

// The header is two 32-bit integers, the type at 0 and the second value at 4. Four different bytes
// in 0x01020304 show the byte order, and -1 shows that negative values pass through.
TEST(CommandChannel, HeaderOnlyMessagesAreEightLittleEndianBytes) {
  EXPECT_EQ(proto::HeaderOnly(TcpStuPing, 0x01020304), (Bytes{1, 0, 0, 0, 4, 3, 2, 1}));
  EXPECT_EQ(proto::HeaderOnly(TcpLogoutStu, -1), (Bytes{21, 0, 0, 0, 0xff, 0xff, 0xff, 0xff}));
}

// The lengths depend on the direction as well as the type: a login is 210 bytes from the student
// and 1232 from the console. The two tables also differ on a type they do not list, as 999 shows:
// 0 from the student, 8 from the console, which is a bare header.
TEST(CommandChannel, LengthTablesByDirection) {
  struct Case {
    int32_t type;
    size_t from_student;
    size_t from_console;
  };
  const Case cases[] = {
      {TcpStuPing, 8, 8},
      {TcpStuCheckUpdate, 36, 116},
      {TcpStuLogin, 210, 1232},
      {TcpStuMultiLogin, 0, 8192},
      {TcpStuMultiConfirm, 210, 1232},
      {TcpStuUploadLog, 8192, 8},
      {TcpStuProgress, 216, 8},
      {TcpExamInfo, 0, 8192},
      {TcpUpdateSeatNo, 0, 36},
      {TcpExamMd5, 8, 48},
      {TcpStuHandle, 0, 16},
      {TcpProxyInfo, 0, 36},
      {TcpProxyReq, 0, 8},
      {TcpProxyRes, 0, 8},
      {TcpTokenInfo, 209, 8},
      {TcpStuEvaluteFinish, 0, 116},
      {TcpStuStartTest, 210, 8},
      {TcpStuRetrain, 8, 8},
      {TcpStuErrorExamUploadAns, 8, 8},
      {TcpStuUnsentAnswers, 16, 8},
      {999, 0, 8},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(proto::LengthFromStudent(c.type), c.from_student) << "type " << c.type;
    EXPECT_EQ(proto::LengthFromConsole(c.type), c.from_console) << "type " << c.type;
  }
  // A length of 0 does not by itself mean an unknown type. All three types here have length 0 from
  // the student, yet TcpProxyReq is known, because its length travels in the message (see
  // ProxyRequest::LengthField). A caller needs both functions to tell the cases apart.
  EXPECT_TRUE(proto::IsKnownFromStudent(TcpProxyReq));
  EXPECT_FALSE(proto::IsKnownFromStudent(999));
  EXPECT_FALSE(proto::IsKnownFromStudent(TcpExamInfo));
}

// The name starts at 8 and the password at 109, so each has 101 bytes: 8 + 101 + 101 = 210. Texts
// are UTF-8 in the struct and GBK in the block, which is why the name is compared in both forms.
TEST(CommandChannel, LoginMsgLayout) {
  proto::LoginMsg m{TcpStuLogin, 0, "张三", "pw1"};
  Golden g(210);
  g.i32(0, 4).str(8, kZhangSanGbk).str(109, "pw1");
  EXPECT_EQ(m.Encode(), g.b);
  auto back = proto::LoginMsg::Decode(g.b);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->user_name, "张三");
  EXPECT_EQ(back->password, "pw1");
  EXPECT_TRUE(back->texts_valid);
  // One byte short of the full 210 is refused outright, not decoded in part.
  EXPECT_FALSE(proto::LoginMsg::Decode(Bytes(209, 0)));
}

TEST(CommandChannel, LoginMsgThatIsNotGbkTextIsMarked) {
  struct Case {
    const char* name;
    const char* password;
    bool valid;
  };
  const Case cases[] = {
      {kZhangSanGbk, "pw1", true},
      {"s7001\xff", "pw1", false},     // 0xFF never starts a GBK character
      {"\xd5", "pw1", false},          // a lead byte cut off by the NUL
      {"s7001", "\x81\x20pw", false},  // lead byte with a trail byte GBK has not
  };
  for (const auto& c : cases) {
    Golden g(210);
    g.i32(0, 4).str(8, c.name).str(109, c.password);
    auto m = proto::LoginMsg::Decode(g.b);
    // Bad text does not make Decode fail. The message still comes back, and only texts_valid tells
    // the caller that the name or password could not be read, so callers have to look at that
    // flag.
    ASSERT_TRUE(m);
    EXPECT_EQ(m->texts_valid, c.valid) << c.name << " / " << c.password;
  }
}

TEST(CommandChannel, LoginReplyLayoutIncludesLoginTypeAndAccountFlag) {
  proto::LoginReply m;
  m.ok = true;
  m.uid = 77;
  m.uname = "s77";
  m.real_name = "张三";
  m.class_name = "c1";
  m.student_no = "n1";
  m.login_type = 1;
  m.token = "tok";
  m.account_flag = 0;
  Golden g(1232);
  g.i32(0, 4).u8(8, 1).i32(12, 77).str(16, "s77").str(217, kZhangSanGbk).str(418, "c1").str(619, "n1");
  // Offsets written as 8 + n count from the body, after the header. The token takes 201 bytes from
  // body offset 1020, which puts the one-byte account flag at 1221; the remaining 3 bytes fill the
  // block up to 1232.
  g.i32(8 + 1016, 1).str(8 + 1020, "tok");
  EXPECT_EQ(m.Encode(), g.b);

  // The message field runs from body offset 812 to the login type at 1016, 204 bytes, so 300
  // characters are cut to 203 and a NUL. The token keeps 200 and a NUL, and the account flag right
  // behind it stays untouched.
  proto::LoginReply refused;
  refused.message = std::string(300, 'x');  // cut to its field, never into the login type
  refused.token = std::string(300, 't');
  Bytes out = refused.Encode();
  ASSERT_EQ(out.size(), 1232u);
  EXPECT_EQ(out[8], 0);
  EXPECT_EQ(out[8 + 812 + 203], 0);  // NUL ends the text inside its field
  EXPECT_EQ(std::memcmp(&out[8 + 1016], "\0\0\0\0", 4), 0);
  EXPECT_EQ(out[8 + 1020 + 200], 0);
  EXPECT_EQ(out[8 + 1221], 0);
  auto back = proto::LoginReply::Decode(out);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->message.size(), 203u);
  EXPECT_EQ(back->token.size(), 200u);
}

// Within an account the four fields are joined by '|', and accounts are joined by ','. The text
// shares the 8192-byte block with the 8-byte header, which leaves 8184 bytes including the NUL.
TEST(CommandChannel, AccountListFitsOrGoesEmpty) {
  proto::AccountList list{{{"1", "a", "张三", "c"}, {"2", "b", "r", "d"}}};
  Golden g(8192);
  g.i32(0, 5).str(8, std::string("1|a|") + kZhangSanGbk + "|c,2|b|r|d");
  EXPECT_EQ(list.Encode(), g.b);
  EXPECT_EQ(proto::AccountList::Decode(g.b)->accounts, list.accounts);

  // "1|a|b|" + class = 8183 bytes fits; one more byte and the list goes out empty.
  proto::AccountList fits{{{"1", "a", "b", std::string(8183 - 6, 'x')}}};
  Bytes f = fits.Encode();
  EXPECT_EQ(f[8], '1');
  // The last 'x' lands at offset 8190 and the terminator at 8191, the final byte of the block.
  EXPECT_EQ(f[8 + 8182], 'x');
  EXPECT_EQ(f[8 + 8183], 0);
  // With 8184 characters there is no room left for the NUL. The list is dropped as a whole instead
  // of being cut, so the receiver cannot mistake half an account for a real one.
  proto::AccountList too_long{{{"1", "a", "b", std::string(8184 - 6, 'x')}}};
  EXPECT_EQ(too_long.Encode(), Golden(8192).i32(0, 5).b);
}

TEST(CommandChannel, SeatVersionProgressMd5HandleTokenLayouts) {
  EXPECT_EQ((proto::SeatCheck{TcpStuCheckUpdate, 0, "AA-BB-CC-DD-EE-0F", 12}.Encode()),
            Golden(36).i32(0, 2).str(8, "AA-BB-CC-DD-EE-0F").i32(32, 12).b);
  EXPECT_EQ((proto::VersionReply{"Zuvuva_v3.2.5", -1}.Encode()),
            Golden(116).i32(0, 2).str(8, "Zuvuva_v3.2.5").i32(112, -1).b);
  // The student's id goes out twice, in the header at 4 and again in the body at 8, and the text
  // follows at 12.
  EXPECT_EQ((proto::ProgressMsg{9, "3/10"}.Encode()), Golden(216).i32(0, 18).i32(4, 9).i32(8, 9).str(12, "3/10").b);
  // Bytes 8 to 11 stay zero and the digest starts at 12. Its 32 characters end at 43, so the last
  // four bytes are zero and terminate it.
  EXPECT_EQ((proto::Md5Reply{"0123456789abcdef0123456789abcdef"}.Encode()),
            Golden(48).i32(0, 24).str(12, "0123456789abcdef0123456789abcdef").b);
  EXPECT_EQ((proto::HandleMsg{5, 2, 3}.Encode()), Golden(16).i32(0, 29).i32(4, 5).i32(8, 2).i32(12, 3).b);
  EXPECT_EQ((proto::TokenInfo{5, "abc"}.Encode()), Golden(209).i32(0, 110).i32(4, 5).str(8, "abc").b);
  // The student rides in the body: a header uid would bind the connection.
  EXPECT_EQ((proto::UnsentAnswersMsg{5, 2, {}}.Encode()), Golden(16).i32(0, 33).i32(8, 5).i32(12, 2).b);
  // The 19-digit number fills 8 to 26 and its NUL is byte 27, the last one: this length leaves
  // nothing to spare in the field.
  EXPECT_EQ((proto::StartTestReply{"2026121308000012345"}.Encode()),
            Golden(28).i32(0, 201).str(8, "2026121308000012345").b);
  // The flag at 12 is a single byte and the text follows at once at 13, with no alignment in
  // between.
  EXPECT_EQ((proto::StuEvaluateResult{5, 31, 1, "好"}.Encode()),
            Golden(116).i32(0, 115).i32(4, 5).i32(8, 31).u8(12, 1).str(13, "\xba\xc3").b);
}

// The listing form of the unsent-answers report names each item and what
// of it is missing; the header's second field holds the whole length. The
// count form of older clients still reads.
TEST(CommandChannel, UnsentAnswersListEachItemAndStillReadTheCountForm) {
  using Kind = proto::UnsentAnswersMsg::Kind;
  const std::vector<proto::UnsentAnswersMsg::Entry> entries = {{Kind::kRecording, "12"},
                                                               {Kind::kPackage, "9001_E1_0_5_13.zip"}};
  // Each entry takes 100 bytes, a 4-byte kind and a 96-byte name, so two entries after the 16
  // leading bytes give 16 + 2 * 100 = 216. The second entry therefore starts at 116 and its name
  // at 120.
  const Bytes listing = Golden(216)
                            .i32(0, 33)
                            .i32(4, 216)
                            .i32(8, 5)
                            .i32(12, 2)
                            .i32(16, 1)
                            .str(20, "12")
                            .i32(116, 3)
                            .str(120, "9001_E1_0_5_13.zip")
                            .b;
  EXPECT_EQ((proto::UnsentAnswersMsg{5, 2, entries}.Encode()), listing);
  auto read = proto::UnsentAnswersMsg::Decode(listing);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->uid, 5);
  EXPECT_EQ(read->entries, entries);

  // The count form is 16 bytes with zero in the header's second field. It says how many answers
  // are unsent but not which, so count is 2 while entries stays empty; readers must not take an
  // empty list to mean that nothing is missing.
  auto old = proto::UnsentAnswersMsg::Decode(Golden(16).i32(0, 33).i32(8, 5).i32(12, 2).b);
  ASSERT_TRUE(old);
  EXPECT_EQ(old->count, 2);
  EXPECT_TRUE(old->entries.empty());

  // Every case is the valid listing with one thing damaged, so a refusal can only come from the
  // rule that the case names.
  struct Bad {
    const char* what;
    Bytes bytes;
  } bad[] = {
      {"short of its length", Bytes(listing.begin(), listing.end() - 1)},
      {"a count the length does not hold", Bytes(listing)},
      {"an unknown kind", Bytes(listing)},
      {"an entry without a name", Bytes(listing)},
  };
  // Three entries would need 16 + 3 * 100 = 316 bytes, but the message holds 216.
  bad[1].bytes[12] = 3;
  bad[2].bytes[16] = 4;
  // Offset 120 is the first byte of the second entry's name, so a zero there makes the name empty.
  bad[3].bytes[120] = 0;
  for (const Bad& b : bad) EXPECT_FALSE(proto::UnsentAnswersMsg::Decode(b.bytes)) << b.what;
}

TEST(CommandChannel, AnUnsentAnswersListingLongerThanAMessageGoesAsSeveral) {
  std::vector<proto::UnsentAnswersMsg::Entry> entries;
  // One entry more than a message can hold is the smallest list that must be split. The names all
  // differ, so a lost, repeated or reordered entry shows when the decoded parts are joined again.
  for (size_t i = 0; i < proto::UnsentAnswersMsg::kMaxEntries + 1; ++i)
    entries.push_back({proto::UnsentAnswersMsg::Kind::kItem, std::to_string(100 + i)});
  const std::vector<Bytes> messages = proto::UnsentAnswersMsg::EncodeAll(5, entries);
  ASSERT_EQ(messages.size(), 2u);
  std::vector<proto::UnsentAnswersMsg::Entry> read;
  for (const Bytes& m : messages) {
    EXPECT_LE(m.size(), proto::kMessageBufferSize);
    auto decoded = proto::UnsentAnswersMsg::Decode(m);
    ASSERT_TRUE(decoded);
    read.insert(read.end(), decoded->entries.begin(), decoded->entries.end());
  }
  EXPECT_EQ(read, entries);
}

// Numbers are aligned to four bytes and texts are not: the exam name at 36 has 201 bytes up to the
// paper name at 237, and the numbers resume at 440. The last field, restore_declined, is a single
// byte at 768; everything after it must be zero up to 8192.
TEST(CommandChannel, ExamInfoIs8192BytesWithDataInTheFirst772) {
  proto::ExamInfo m;
  m.exam_id = 1001;
  m.exam_no = "2026121308000012345";
  m.exam_num = 2;
  m.exam_name = "期末";
  m.paper_name = "P1";
  m.exam_status = 3;
  m.window_flag = 1;
  m.exit_password = "digest";
  m.province_name = "省";
  m.mode_type = 41;
  m.content_id = 7;
  m.list_kind = 3;
  m.training_flag = 1;
  m.restore_declined = 1;
  Golden g(8192);
  g.i32(0, 19).i32(8, 1001).str(12, "2026121308000012345").i32(32, 2).str(36, "\xc6\xda\xc4\xa9").str(237, "P1");
  g.i32(440, 3).i32(444, 1).str(448, "digest").str(649, "\xca\xa1").i32(752, 41).i32(756, 7).i32(760, 3);
  g.i32(764, 1).u8(768, 1);
  Bytes out = m.Encode();
  EXPECT_EQ(out, g.b);
  auto back = proto::ExamInfo::Decode(out);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->exam_name, "期末");
  EXPECT_EQ(back->mode_type, 41);
  EXPECT_EQ(back->restore_declined, 1);
}

// This message has no type header; it is recognised by the fixed text at its start. The seat
// number is an optional last field, so the reply is 236 bytes with it and 232 without.
TEST(Discovery, ReplyFormsAndMacShape) {
  proto::DiscoveryReply r{"王老师", "期末", true, 12};
  Golden g(236);
  g.str(0, "vudaze udp server 1").str(32, "\xcd\xf5\xc0\xcf\xca\xa6").str(132, "\xc6\xda\xc4\xa9").i32(232, 12);
  EXPECT_EQ(r.Encode(), g.b);
  r.with_seat = false;
  EXPECT_EQ(r.Encode().size(), 232u);
  auto back = proto::DiscoveryReply::Decode(g.b.data(), g.b.size());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->teacher_name, "王老师");
  EXPECT_EQ(back->seat_no, 12);
  // Decode takes the form with the seat only: the same bytes cut to 232 are refused, although
  // Encode can produce a reply of that length.
  EXPECT_FALSE(proto::DiscoveryReply::Decode(g.b.data(), 232));
  Bytes wrong = g.b;
  wrong[0] = 'x';
  EXPECT_FALSE(proto::DiscoveryReply::Decode(wrong.data(), wrong.size()));

  // The accepted shape is exactly six pairs of upper-case hex digits joined by dashes, 17
  // characters. Lower case and colons are refused, not converted.
  for (const char* ok : {"AA-BB-CC-DD-EE-FF", "00-11-22-33-44-5A"}) EXPECT_TRUE(proto::IsMacText(ok)) << ok;
  for (const char* bad : {"", "aa-bb-cc-dd-ee-ff", "AA:BB:CC:DD:EE:FF", "AA-BB-CC-DD-EE-F", "AA-BB-CC-DD-EE-FG",
                          "AA-BB-CC-DD-EE-FF-", "'; drop table x--"})
    EXPECT_FALSE(proto::IsMacText(bad)) << bad;
}

TEST(FileChannel, DownloadMsgLayout) {
  proto::DownloadMsg m{0, 1234, "1_2026_3_4_5.zip", 6};
  EXPECT_EQ(m.Encode(), Golden(220).i32(8, 1234).str(12, "1_2026_3_4_5.zip").i32(216, 6).b);
  // Offset 4 was zero in the encoded message above, so it gets a value here to show that Decode
  // reads already from there.
  Bytes bytes = Golden(220).i32(4, 100).i32(8, 1234).str(12, "a.zip").b;
  auto back = proto::DownloadMsg::Decode(bytes.data(), bytes.size());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->already, 100);
  EXPECT_EQ(back->file_name, "a.zip");
  EXPECT_FALSE(proto::DownloadMsg::Decode(bytes.data(), 219));
}

// A name has five parts joined by '_', and FileName() must give back the same text that was
// parsed. Counting parts is not enough: "1_../x_3_4_5.zip" has five, yet is refused for what is in
// them. Empty parts, a letter as the last part and an upper-case suffix are refused too.
TEST(FileChannel, OnlyBareFivePartPackageNamesAreAccepted) {
  auto ok = proto::ParseAnswerPackageName("1001_2026121308000012345_7_42_3.zip");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->exam_id, "1001");
  EXPECT_EQ(ok->uid, "42");
  EXPECT_EQ(ok->model_id, "3");
  EXPECT_EQ(ok->FileName(), "1001_2026121308000012345_7_42_3.zip");
  for (const char* bad : {"", ".zip", "1_2_3_4.zip", "1_2_3_4_5_6.zip", "1_2_3_4_5.ZIP", "1_2_3_4_5.txt",
                          "../1_2_3_4_5.zip", "1_../x_3_4_5.zip", "/tmp/1_2_3_4_5.zip", "1_2_3_4_x.zip", "1__3_4_5.zip",
                          "1_2_3_4_5.zip/..", "1_2_3_4_5 .zip"})
    EXPECT_FALSE(proto::ParseAnswerPackageName(bad)) << bad;
}

TEST(ScoringLink, SizesAndLayouts) {
  struct Case {
    int32_t type;
    size_t size;
  };
  // Only the first element names Case. The list's element type is deduced from it, and the bare
  // braces then convert to that type, so the first one must keep its name. Type 120 shows that a
  // type outside the table has size 0.
  for (auto c : {Case{101, 236},
                 {102, 8},
                 {103, 56},
                 {104, 56},
                 {113, 280},
                 {114, 348},
                 {115, 36},
                 {116, 8},
                 {117, 8},
                 {118, 28},
                 {119, 8},
                 {207, 16},
                 {120, 0}})
    EXPECT_EQ(proto::ScoringMessageSize(c.type), c.size) << c.type;

  EXPECT_EQ((proto::EvalAnswerInfo{1001, "2026121308000012345", "tk"}.Encode()),
            Golden(236).i32(0, 101).i32(8, 1001).str(12, "2026121308000012345").str(32, "tk").b);

  proto::EvaluateJob job;
  job.type = EvaluateListenJob;
  job.uid = 42;
  job.exam_id = 1001;
  job.model_type = 5;
  job.exam_no = "E1";
  job.content_id = 7;
  job.model_id = 3;
  Golden gj(56);
  // Two values are repeated in the block: the uid at 4 and 40, and the type at 0 and 48. The job
  // holds each of them once, so the encoder has to write both places. The model type at 12 and the
  // model id at 44 are separate values.
  gj.i32(0, 104).i32(4, 42).i32(8, 1001).i32(12, 5).str(16, "E1").i32(36, 7).i32(40, 42).i32(44, 3).i32(48, 104);
  EXPECT_EQ(job.Encode(), gj.b);
  auto jb = proto::EvaluateJob::Decode(gj.b);
  ASSERT_TRUE(jb);
  EXPECT_EQ(jb->model_id, 3);
  EXPECT_EQ(jb->exam_no, "E1");

  proto::EvalExamInfo info;
  info.ans_num = 4;
  info.student_count = 30;
  info.school_id = 9;
  info.teacher_uid = 8;
  info.exam_num = 2;
  info.exam_no = "E1";
  info.request_id = "R1";
  info.exam_name = "期末";
  info.content_id = 6;
  EXPECT_EQ(info.Encode(), Golden(280)
                               .i32(0, 113)
                               .i32(8, 4)
                               .i32(12, 30)
                               .i32(16, 9)
                               .i32(20, 8)
                               .i32(24, 2)
                               .str(28, "E1")
                               .str(48, "R1")
                               .str(68, "\xc6\xda\xc4\xa9")
                               .i32(272, 6)
                               .b);

  EXPECT_EQ((proto::EvalEndInfo{1001, "E1"}.Encode()), Golden(36).i32(0, 115).i32(8, 1001).str(12, "E1").b);
  // Here the student's id takes the header's second field, so the exam number starts at 8. In
  // EvalEndInfo that header field stays zero and the exam id comes first in the body, which moves
  // the exam number to 12.
  EXPECT_EQ((proto::EvalStuFinish{42, "E1"}.Encode()), Golden(28).i32(0, 118).i32(4, 42).str(8, "E1").b);
  EXPECT_EQ((proto::EvalStuTotals{42, 1001, 5}.Encode()), Golden(16).i32(0, 207).i32(4, 42).i32(8, 1001).i32(12, 5).b);
}

// Body offsets are counted without the header, and 8 + 340 gives the 348 bytes of the whole
// message.
TEST(ScoringLink, StudentEvaluateStatusIs340ByteBody) {
  proto::StudentEvaluateStatus s;
  s.uid = 42;
  s.model_id = 3;
  s.exam_no = "E1";
  s.msg = "评分";
  s.file_name = "1_E1_7_42_3.zip";
  s.status = 0;
  s.report_type = 2;
  s.err_code = 41030;
  Golden body(340);
  body.i32(0, 42)
      .i32(4, 3)
      .str(8, "E1")
      .str(28, "\xc6\xc0\xb7\xd6")
      .str(128, "1_E1_7_42_3.zip")
      .i32(332, 2)
      .i32(336, 41030);
  EXPECT_EQ(s.EncodeBody(), body.b);
  Bytes msg = s.Encode();
  ASSERT_EQ(msg.size(), 348u);
  EXPECT_EQ(Bytes(msg.begin(), msg.begin() + 4), (Bytes{114, 0, 0, 0}));
  // The status is one byte at 329, right after the file name. It was 0 when encoded and so could
  // not be told from padding; setting it to 1 here proves the offset through Decode.
  body.u8(329, 1);
  auto back = proto::StudentEvaluateStatus::DecodeBody(body.b.data(), body.b.size());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->status, 1);
  EXPECT_EQ(back->msg, "评分");
  EXPECT_FALSE(proto::StudentEvaluateStatus::DecodeBody(body.b.data(), 339));
}

TEST(WebRelay, ProxyMessagesCarryTheirLengthAndSequence) {
  EXPECT_EQ((proto::ProxyInfo{5, "192.168.1.2", 6001}.Encode()),
            Golden(36).i32(0, 30).i32(4, 5).str(8, "192.168.1.2").i32(32, 6001).b);

  std::string json = R"({"url":"http://x/","data":{},"type":"GET"})";
  proto::ProxyRequest req{5, 9, json};
  // The length at offset 8 counts itself, the sequence number, the text and its NUL: 4 + 4 + size
  // + 1, hence size + 9. The whole message is 8 bytes longer than that.
  Bytes r = req.Encode();
  EXPECT_EQ(
      r, Golden(8 + json.size() + 9).i32(0, 31).i32(4, 5).i32(8, int32_t(json.size() + 9)).i32(12, 9).str(16, json).b);
  auto back = proto::ProxyRequest::Decode(r);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->text, json);
  EXPECT_EQ(back->seq, 9);

  // A length of 8 leaves no room for the text's NUL, and 8185 would make a message of 8193 bytes,
  // one over 8192. The smallest valid length is 9, an empty text with its NUL.
  for (int32_t bad : {-1, 0, 8, 8185, 100000}) {
    Bytes b = Golden(12).i32(0, 31).i32(8, bad).b;
    EXPECT_FALSE(proto::ProxyRequest::LengthField(b.data(), b.size())) << bad;
  }
  Bytes smallest = Golden(12).i32(0, 31).i32(8, 9).b;
  EXPECT_EQ(proto::ProxyRequest::LengthField(smallest.data(), smallest.size()), 9);

  // A response counts its length differently from a request: the NUL is sent but not counted. Ten
  // characters of text give 4 + 4 + 10 = 18 in the length field, while the message has 8 + 18 + 1
  // = 27 bytes. A reader that applies the request's rule here would be off by one.
  proto::ProxyResponse res{5, 9, R"({"code":0})"};
  Bytes s = res.Encode();
  EXPECT_EQ(s.size(), 10u + 17u);
  EXPECT_EQ(s, Golden(27).i32(0, 32).i32(4, 5).i32(8, 18).i32(12, 9).str(16, R"({"code":0})").b);
  EXPECT_EQ(proto::ProxyResponse::Decode(s)->text, R"({"code":0})");
}
