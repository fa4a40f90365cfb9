// The answer document of one student: every scored model, the other answers
// of single-answer models and the listening answers, as {"data":[...]}.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

struct AnswerDocumentInput {
  struct ListModel {
    std::string modelId, modelType;
    std::vector<std::pair<std::string, std::string>> answers;  // ansId -> result text
  };
  struct SingleModel {
    std::string modelId, modelType, result;
    // The package's answer text when it has an other list; "" when none.
    std::string otherListText;
  };
  std::vector<ListModel> listModels;         // in order of completion
  std::vector<SingleModel> singleModels;     // in ascending key order
  std::optional<std::string> listeningText;  // the listening answer file
};

// Compact JSON; "" when there is no entry at all. Problems with a file's text
// are logged and that part is left out.
std::string BuildAnswerDocument(const AnswerDocumentInput& in);
// Model types whose listening answers carry "choose_list".
bool CarriesChooseList(int modelType);
