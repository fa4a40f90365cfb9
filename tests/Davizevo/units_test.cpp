// The scoring process's pure pieces: its command line and settings, folder
// names, the start request and engine configuration, the web replies it
// reads, the answer document it writes and the echo request of its ping.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <fstream>

#include "Davizevo/answerdocument.h"
#include "Davizevo/curlupload.h"
#include "Davizevo/evaluatemanager.h"
#include "Davizevo/helpers.h"
#include "Davizevo/pingwrapper.h"
#include "Davizevo/settings.h"
#include "Davizevo/voxemevaluate.h"
#include "tests/support/tempdir.h"

namespace {

// ParseStartArgs takes the two numbers by position, with or without their labels, and skips extra
// blanks and trailing words. Port and window stand or fall together: "port:7005" alone has a
// usable port, yet the result is the fallback 7000 with window 0.
TEST(ScoringStartArgs, ReadsPortAndWindowOrFallsBack) {
  struct Case {
    const char* line;
    int port;
    HWND wnd;
  } cases[] = {
      {"port:7005 hWnd:132456", 7005, 132456},
      {"7005 132456", 7005, 132456},
      {"  port:7005    hWnd:132456  extra", 7005, 132456},
      {"port:7005", 7000, 0},
      {"", 7000, 0},
      // A handle names its process in the high 32 bits.
      {"port:7001 hWnd:81604378625", 7001, 81604378625ull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    StartArgs args = ParseStartArgs(c.line);
    EXPECT_EQ(args.port, c.port);
    // 81604378625 is 19 * 2^32 + 1, so a parser that kept only 32 bits would return 1 here.
    EXPECT_EQ(args.consoleWnd, c.wnd);
  }
}

TEST(ScoringSettings, EngineCountsAndTimesComeFromSettingIni) {
  testsupport::TempDir dir;
  // A count is read from its leading digits, so "3x" gives 3 and "abc" gives 0. ShortTime is left
  // out on purpose, to show that an absent time is an empty string.
  std::string ini = dir.Write("setting.ini",
                              "[config]\nShortVoxemEngineNum=2\nLongVoxemEngineNum=3x\nLongTime=15\n"
                              "ErrVoxemEngineNum=abc\nErrTime=30\n");
  EngineSettings s = ReadEngineSettings(ini);
  EXPECT_EQ(s.shortNum, 2);
  EXPECT_EQ(s.shortTime, "");
  EXPECT_EQ(s.longNum, 3);
  EXPECT_EQ(s.longTime, "15");
  EXPECT_EQ(s.errNum, 0);
  // Times are kept as text and described exactly as read, so the absent ShortTime shows as nothing
  // after its equals sign. The separators are full-width semicolons, which an edit must preserve.
  EXPECT_EQ(DescribeEngineSettings(s),
            "shortVoxemEngineNum=2；shortTime=；longVoxemEngineNum=3；longTime=15；errVoxemEngineNum=0；errTime=30");
  EngineSettings none = ReadEngineSettings(dir / "missing.ini");
  EXPECT_EQ(none.shortNum + none.longNum + none.errNum, 0);
}

TEST(ScoringFolders, AnswerPathAndSafeExamNumbers) {
  proto::EvaluateJob job;
  job.exam_id = 12;
  job.exam_no = "E01";
  job.content_id = 3;
  job.uid = 4;
  job.model_id = 5;
  // The last folder joins exam id, exam number, content id, uid and model id with underscores;
  // exam id and exam number also name the two folders above it.
  EXPECT_EQ(GetAnswerPath("/app", job), "/app/upload/12/E01/12_E01_3_4_5");
  // The exam number becomes a folder name, so separators, dots, blanks, non-ASCII text and the
  // empty string are refused. GetAnswerPath applies the same rule and answers with an empty path,
  // which a caller has to check before using it.
  for (const char* bad : {"", "..", "a/b", "E 1", "e\\1", "x.y", "考试"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(IsSafeExamNo(bad));
    job.exam_no = bad;
    EXPECT_EQ(GetAnswerPath("/app", job), "");
  }
  EXPECT_TRUE(IsSafeExamNo("20261213-ab_9"));
  EXPECT_EQ(ParentFolderName("/app/upload/12/E01/12_E01_3_4_5/q1.wav"), "12_E01_3_4_5");
}

TEST(ScoringFolders, DeleteAnsFileRemovesATreeAndReportsAMissingOne) {
  testsupport::TempDir dir;
  dir.Write("a/b/c.wav", "x");
  dir.Write("a/d.txt", "y");
  EXPECT_EQ(DeleteAnsFile(dir / "a"), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "a"));
  // Zero means the tree was removed, so a second delete of the same folder counts as a failure
  // rather than as nothing to do.
  EXPECT_NE(DeleteAnsFile(dir / "a"), 0);
}

TEST(ScoringRequest, StartRequestHasItsMembersInOrder) {
  EvaluateAnswerItem info;
  // The whole text is compared, so member order matters as well as content. The double quotes must
  // arrive escaped, while the apostrophe stays as it is.
  info.refText = "It's \"fine\".";
  // For an "open" type the number after the hyphen moves into qType: "open-3" is sent as
  // "open.eval" with qType 3.
  info.coreType = "open-3";
  EXPECT_EQ(BuildStartRequest(info),
            "{\"coreProvideType\":\"cloud\",\"app\":{\"userId\":\"examClient\"},\"audio\":{\"audioType\":\"wav\","
            "\"sampleRate\":16000,\"channel\":1,\"sampleBytes\":2},\"request\":{\"coreType\":\"open.eval\","
            "\"refText\":\"It's \\\"fine\\\".\",\"qType\":3,\"attachAudioUrl\":1}}");
  // Other core types only gain ".eval" and carry no qType member at all.
  info.coreType = "en.sent.score";
  info.refText = "hi";
  EXPECT_EQ(BuildStartRequest(info),
            "{\"coreProvideType\":\"cloud\",\"app\":{\"userId\":\"examClient\"},\"audio\":{\"audioType\":\"wav\","
            "\"sampleRate\":16000,\"channel\":1,\"sampleBytes\":2},\"request\":{\"coreType\":\"en.sent.score.eval\","
            "\"refText\":\"hi\",\"attachAudioUrl\":1}}");
  // Without a number, "open" still sends qType, as 0.
  info.coreType = "open";
  EXPECT_NE(BuildStartRequest(info).find("\"coreType\":\"open.eval\",\"refText\":\"hi\",\"qType\":0,"),
            std::string::npos);
}

TEST(ScoringRequest, EngineConfigurationPastesTheTimeAsItWasRead) {
  SiteKeys keys{"1582869417000066", "3f533e1a82efa83dddf0d93f1fb68707", ""};
  // The time is inserted without quotes, so the text "15" becomes the JSON number 15.
  EXPECT_EQ(BuildEngineConfig(keys, "15"),
            "{\"appKey\":\"1582869417000066\",\"secretKey\":\"3f533e1a82efa83dddf0d93f1fb68707\","
            "\"cloud\":{\"enable\":1,\"serverTimeout\":15}}");
}

TEST(ScoringRequest, ModelTypeNames) {
  EXPECT_EQ(GetModelTypeName(1), "朗读");
  EXPECT_EQ(GetModelTypeName(204), "听后记录转述");
  EXPECT_EQ(GetModelTypeName(99), "");
}

// Text that is no JSON object, or a status that is no integer, reads as 1, so a broken reply
// cannot pass for success. Other integers, such as 401, come through unchanged.
TEST(ScoringReplies, ResponseStatusCountsOnlyAnIntegerZero) {
  EXPECT_EQ(GetResponseStatus("{\"status\":0}"), 0);
  EXPECT_EQ(GetResponseStatus("{\"status\":\"0\"}"), 1);
  EXPECT_EQ(GetResponseStatus(""), 1);
  EXPECT_EQ(GetResponseStatus("[0]"), 1);
  EXPECT_EQ(GetResponseStatus("{\"status\":401}"), 401);
}

TEST(ScoringReplies, ReferenceAnswersKeepTextOrList) {
  // Ids and types may arrive as numbers or strings and are stored as text either way. A row with
  // answer_text keeps only that, even if it also has a list. A list must be an object, and is kept
  // as JSON wrapped again under its own name; the array in row 15 is dropped, but its row stays.
  auto answers = ParseStandardAnswer(
      "{\"status\":0,\"data\":[{\"model_id\":12,\"model_type\":\"3\",\"answer_text\":\"I like it.\"},"
      "{\"model_id\":\"13\",\"model_type\":5,\"answer_list\":{\"1\":\"A b.\",\"2\":\"C d.\"}},"
      "{\"model_id\":14,\"model_type\":\"3\",\"answer_text\":\"T\",\"answer_list\":{\"1\":\"x\"}},"
      "{\"model_id\":15,\"model_type\":\"3\",\"answer_list\":[1]}]}");
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[0].modelId, "12");
  EXPECT_EQ(answers[0].modelType, "3");
  EXPECT_EQ(answers[0].ansText, "I like it.");
  EXPECT_EQ(answers[0].anslist, "");
  EXPECT_EQ(answers[1].modelType, "5");
  EXPECT_EQ(answers[1].ansText, "");
  EXPECT_EQ(answers[1].anslist, "{\"answer_list\":{\"1\":\"A b.\",\"2\":\"C d.\"}}");
  EXPECT_EQ(answers[2].ansText, "T");
  EXPECT_EQ(answers[2].anslist, "");
  EXPECT_EQ(answers[3].anslist, "");
  EXPECT_TRUE(ParseStandardAnswer("{\"data\":{}}").empty());
  EXPECT_TRUE(ParseStandardAnswer("no").empty());
}

TEST(ScoringReplies, ModelConfigurationFirstRowOfAKeyWins) {
  auto table = ParseModelConfig(
      "{\"status\":0,\"data\":[{\"model_id\":\"12\",\"ques_id\":0,\"score_type\":\"en.sent.score\","
      "\"response_type\":1},{\"model_id\":12,\"ques_id\":\"0\",\"score_type\":\"other\",\"response_type\":0},"
      "{\"model_id\":13,\"ques_id\":2,\"score_type\":7,\"response_type\":\"0\"}]}",
      "E1");
  // Three rows leave two entries: the string "12" with 0 and the number 12 with "0" both make the
  // key "12_0", and the later row does not overwrite the first.
  ASSERT_EQ(table["E1"].size(), 2u);
  EXPECT_EQ(table["E1"]["12_0"], std::make_pair(std::string("en.sent.score"), std::string("1")));
  EXPECT_EQ(table["E1"]["13_2"], std::make_pair(std::string("7"), std::string("0")));
}

TEST(ScoringResults, StudentKeysKeepUidAndExamNumberApart) {
  // Plain joining would turn both pairs into "123" and mix up two students' results, so the key
  // has to keep the boundary.
  EXPECT_NE(PackKey("1", "23"), PackKey("12", "3"));
  EXPECT_EQ(PackKey("12", "3"), PackKey("12", "3"));
}

TEST(ScoringUpload, OnlyDataTrueIsAccepted) {
  // An empty string means the upload was accepted; otherwise the returned text is the error
  // message. The string "true" is not enough, data must be the boolean.
  EXPECT_EQ(CCurlUpload::CheckResponse("{\"status\":0,\"data\":true}"), "");
  for (const char* bad : {"{\"data\":false}", "{\"data\":\"true\"}", "<html>", "", "[true]"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(CCurlUpload::CheckResponse(bad), "请求失败");
  }
}

TEST(ScoringDocument, EntriesInOrderWithOtherAndListeningAnswers) {
  AnswerDocumentInput in;
  // List models are written first, then single models, then listening answers. The result
  // "{\"eof\":1}" goes out as an escaped string, not as a nested object.
  in.listModels.push_back({"13", "5", {{"1", "{\"eof\":1}"}, {"2", "r2"}}});
  // A single model's result is filed under question "0". From its other answers, ques_id "007" is
  // normalised to "7", and only the first element of each answer array is kept, or an empty string
  // if there is none.
  in.singleModels.push_back({"12", "3", "res12",
                             "[{\"model_id\":\"12\",\"other_list\":[{\"ques_id\":\"007\",\"answer\":[\"yes\",\"x\"]},"
                             "{\"ques_id\":4,\"answer\":[]}]}]"});
  // With no other answers text, the other_list member is left out altogether.
  in.singleModels.push_back({"14", "3", "res14", ""});
  // Listening answers keep their JSON form, so an array stays an array. Type 2202 carries
  // choose_list, null when absent, while type 2201 drops it even though [9] was supplied.
  in.listeningText =
      "[{\"model_id\":\"20\",\"model_type\":\"2202\",\"ques_list\":[{\"ques_id\":\"007\",\"answer\":[\"A\"],"
      "\"choose_list\":[1,2]},{\"ques_id\":3}]},"
      "{\"model_id\":\"21\",\"model_type\":\"2201\",\"ques_list\":[{\"ques_id\":1,\"answer\":\"B\",\"choose_list\":[9]}"
      "]}]";
  EXPECT_EQ(
      BuildAnswerDocument(in),
      "{\"data\":["
      "{\"model_id\":\"13\",\"model_type\":\"5\",\"ques_list\":[{\"ques_id\":\"1\",\"lines\":\"{\\\"eof\\\":1}\"},"
      "{\"ques_id\":\"2\",\"lines\":\"r2\"}]},"
      "{\"model_id\":\"12\",\"model_type\":\"3\",\"ques_list\":[{\"ques_id\":\"0\",\"lines\":\"res12\"}],"
      "\"other_list\":[{\"ques_id\":\"7\",\"answer\":\"yes\"},{\"ques_id\":\"4\",\"answer\":\"\"}]},"
      "{\"model_id\":\"14\",\"model_type\":\"3\",\"ques_list\":[{\"ques_id\":\"0\",\"lines\":\"res14\"}]},"
      "{\"model_id\":\"20\",\"model_type\":\"2202\",\"ques_list\":[{\"ques_id\":\"7\",\"answer\":[\"A\"],"
      "\"choose_list\":[1,2]},{\"ques_id\":\"3\",\"answer\":null,\"choose_list\":null}]},"
      "{\"model_id\":\"21\",\"model_type\":\"2201\",\"ques_list\":[{\"ques_id\":\"1\",\"answer\":\"B\"}]}]}");
  // No input at all gives an empty string, not a document with an empty data array.
  EXPECT_EQ(BuildAnswerDocument(AnswerDocumentInput{}), "");
}

TEST(ScoringDocument, MembersAListeningElementLacksAreNull) {
  AnswerDocumentInput in;
  // Type 2203 writes choose_list just as 2202 does, whereas an element without a type gets none.
  in.listeningText =
      "[{\"model_type\":\"2202\"},"
      "{\"model_id\":\"22\",\"ques_list\":[{\"ques_id\":1,\"answer\":\"C\"}]},"
      "{\"model_id\":\"23\",\"model_type\":\"2203\",\"ques_list\":[{\"ques_id\":2}]}]";
  EXPECT_EQ(BuildAnswerDocument(in),
            "{\"data\":["
            "{\"model_id\":null,\"model_type\":\"2202\",\"ques_list\":null},"
            "{\"model_id\":\"22\",\"model_type\":null,\"ques_list\":[{\"ques_id\":\"1\",\"answer\":\"C\"}]},"
            "{\"model_id\":\"23\",\"model_type\":\"2203\",\"ques_list\":[{\"ques_id\":\"2\",\"answer\":null,"
            "\"choose_list\":null}]}]}");
}

// The brackets balance, so the text is well-formed JSON and depth alone is the reason to refuse
// it.
std::string Deep() { return std::string(200000, '[') + std::string(200000, ']'); }

// Every reader of what the web service, the console or a student sends is
// handed a text nested 200,000 deep: it is refused like any text it cannot
// read, and nothing crashes.
TEST(ScoringReaders, TextsNested200000DeepAreRefused) {
  // The readable status 0 at the front must not count: the text is refused as a whole and yields
  // 1.
  EXPECT_EQ(GetResponseStatus("{\"status\":0,\"x\":" + Deep() + "}"), 1);
  EXPECT_TRUE(ParseStandardAnswer("{\"status\":0,\"data\":[{\"model_id\":12,\"answer_list\":{\"1\":" + Deep() + "}}]}")
                  .empty());
  EXPECT_TRUE(ParseModelConfig("{\"status\":0,\"data\":[" + Deep() + "]}", "E1").empty());
  EXPECT_EQ(CCurlUpload::CheckResponse("{\"status\":0,\"data\":true,\"x\":" + Deep() + "}"), "请求失败");

  // The student's files: the rest of the document still goes.
  AnswerDocumentInput in;
  in.singleModels.push_back({"12", "3", "res12", "[{\"other_list\":[{\"ques_id\":1,\"answer\":" + Deep() + "}]}]"});
  in.listeningText =
      "[{\"model_id\":\"20\",\"model_type\":\"2202\",\"ques_list\":[{\"ques_id\":1,\"answer\":" + Deep() + "}]}]";
  // Unreadable other answers leave an empty other_list, unlike empty text, which omits the member.
  // The unreadable listening text adds no element.
  EXPECT_EQ(BuildAnswerDocument(in),
            "{\"data\":[{\"model_id\":\"12\",\"model_type\":\"3\",\"ques_list\":[{\"ques_id\":\"0\",\"lines\":"
            "\"res12\"}],\"other_list\":[]}]}");
}

TEST(ScoringPing, EchoRequestChecksumVerifiesToZero) {
  auto request = BuildEchoRequest(0x1234, 1, 0xA1B2C3D4u);
  // The 44 bytes are an 8-byte ICMP header, a 4-byte value and 32 zero bytes. The size is asserted
  // first because the checks below index up to byte 43.
  ASSERT_EQ(request.size(), 44u);
  EXPECT_EQ(request[0], 8);
  EXPECT_EQ(request[1], 0);
  // Multi-byte values are stored low byte first: 0x1234 becomes 0x34, 0x12, and 0xA1B2C3D4 starts
  // with 0xD4 at byte 8 and ends with 0xA1 at byte 11.
  EXPECT_EQ(request[4], 0x34);
  EXPECT_EQ(request[5], 0x12);
  EXPECT_EQ(request[6], 1);
  EXPECT_EQ(request[7], 0);
  EXPECT_EQ(request[8], 0xD4);
  EXPECT_EQ(request[11], 0xA1);
  for (size_t i = 12; i < 44; ++i) EXPECT_EQ(request[i], 0) << i;
  // Summing a message that already contains its own checksum gives all ones, whose complement is
  // 0. This proves bytes 2 and 3 without spelling out their value.
  EXPECT_EQ(InternetChecksum(request.data(), request.size()), 0);
}

// The answer text as the student client writes it: UTF-16LE after its mark,
// "&" as "%26", a closing CR LF.
TEST(ScoringAnswerText, TheStudentsUtf16TextAndUtf8TextReadTheSame) {
  testsupport::TempDir dir;
  // This is also the expected result, so reading drops only the byte order mark: "%26" is not
  // decoded and the closing CR LF stays.
  const std::string json =
      "[{\"model_id\":\"12\",\"answer\":\"fish %26 chips \xE4\xBD\xA0\xE5\xA5\xBD \xF0\x9F\x98\x80\"}]\r\n";
  // "你好" and a character outside the basic plane (a surrogate pair)
  const std::u16string wide = u"[{\"model_id\":\"12\",\"answer\":\"fish %26 chips \u4F60\u597D \U0001F600\"}]\r\n";
  std::string utf16 = "\xFF\xFE";
  // Writing the low byte first by hand gives the same file on any host. The last character takes
  // two units, which the reader must join into one four-byte UTF-8 sequence.
  for (char16_t c : wide) {
    utf16.push_back(static_cast<char>(c & 0xFF));
    utf16.push_back(static_cast<char>(c >> 8));
  }
  struct Case {
    const char* name;
    // The UTF-16 bytes contain zeros, 'f' being 66 00, so a plain C string would be cut short.
    std::string bytes;
  } cases[] = {
      {"utf16.txt", utf16},
      {"utf8bom.txt", "\xEF\xBB\xBF" + json},
      {"utf8.txt", json},
  };
  for (const Case& c : cases) {
    const std::string path = dir.path() + "/" + c.name;
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is read. Binary mode keeps line ends from being translated.
    std::ofstream(path, std::ios::binary) << c.bytes;
    std::string text;
    ASSERT_TRUE(ReadAnswerText(path, &text)) << c.name;
    EXPECT_EQ(text, json) << c.name;
  }
  // On failure the output argument must keep its earlier content.
  std::string text = "untouched";
  EXPECT_FALSE(ReadAnswerText(dir.path() + "/missing.txt", &text));
  EXPECT_EQ(text, "untouched");
}

}  // namespace
