// Collecting traces and log messages for as long as a test looks at them.
#pragma once

#include <Kiv/system/Log.h>
#include <Kiv/system/Trace.h>

#include <vector>

/// Switches on what `setting` names, such as "Ham/0-7", and nothing else.
class TraceCapture : Kiv::TraceSink {
public:
  explicit TraceCapture(Kiv::String8 const& setting = "*") { Kiv::traceSettingIs(setting); }
  ~TraceCapture() override {
    Kiv::traceSettingIs(oldSetting_);
    Kiv::traceSinkIs(oldSink_);
  }

  std::vector<Kiv::TraceRecord> records;

  /// The texts since the last call.
  std::vector<std::string> take() {
    std::vector<std::string> texts;
    for (auto const& record : std::exchange(records, {})) texts.push_back(record.text.stdString());
    return texts;
  }

private:
  void onTrace(Kiv::TraceRecord const& record) override { records.push_back(record); }

  Kiv::String8 oldSetting_ = Kiv::traceSetting();
  Kiv::TraceSink* oldSink_ = Kiv::traceSinkIs(this);
};

class LogCapture : Kiv::LogSink {
public:
  ~LogCapture() override { Kiv::logSinkIs(oldSink_); }

  /// Each as "ID/severity: text".
  std::vector<std::string> messages;

private:
  void onLog(Kiv::LogHandle const& handle, Kiv::String8 const& text) override {
    messages.push_back(Kiv::format("%s/%d: %s", handle.id(), handle.severity(), text.c_str()).stdString());
  }

  Kiv::LogSink* oldSink_ = Kiv::logSinkIs(this);
};
