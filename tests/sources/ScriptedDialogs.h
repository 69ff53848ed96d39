// The engine's dialogs for tests: the password question is answered from a list (an empty answer is
// Cancel, and a question past the list's end is cancelled too), and counted; no wait form, every
// confirmation answered "no", messages dropped.
#pragma once

#include "platform/EngineDialogs.h"

#include <memory>
#include <string>
#include <vector>

class ScriptedDialogs : public platform::TEngineDialogs {
 public:
  explicit ScriptedDialogs(std::vector<std::string> answers) : answers_(std::move(answers)) {}
  std::unique_ptr<platform::TEngineWaitForm> CreateWaitForm() override { return nullptr; }
  bool ShowPasswordDialog(const std::string&, std::string& password) override {
    ++asked;
    if (asked > int(answers_.size()) || answers_[std::size_t(asked - 1)].empty()) return false;
    password = answers_[std::size_t(asked - 1)];
    return true;
  }
  bool Confirm(const std::string&) override { return false; }
  void ShowMessage(platform::TEngineMessageKind, const std::string&) override {}
  int asked = 0;

 private:
  std::vector<std::string> answers_;
};
