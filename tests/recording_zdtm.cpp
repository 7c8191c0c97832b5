// A libzdtm.so.1 for the end-to-end tests: it keeps no cards, but appends
// every call and its arguments to the file named by ZDTM_LOG and answers
// with result codes scripted in ZDTM_SCRIPT.
//
// ZDTM_SCRIPT is a comma-separated list of rules "Call=value" (every call)
// or "Call#n=value" (the n-th call only, counted from 1), for example
// "CardWrite#2=0x21,CardCopy=0x44".  Unscripted calls return 0, and
// _BoxOpen returns 7.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "test_text.h"

namespace {

std::map<std::string, int> call_counts;

int Answer(const char *call, int fallback) {
  int n = ++call_counts[call];
  const char *script = std::getenv("ZDTM_SCRIPT");
  if (script == nullptr) return fallback;
  std::string rules = script;
  std::string every = std::string(call) + "=";
  std::string nth = std::string(call) + "#" + std::to_string(n) + "=";
  int answer = fallback;
  size_t start = 0;
  while (start <= rules.size()) {
    size_t end = rules.find(',', start);
    if (end == std::string::npos) end = rules.size();
    std::string rule = rules.substr(start, end - start);
    for (const std::string &prefix : {every, nth})
      if (rule.compare(0, prefix.size(), prefix) == 0)
        answer = static_cast<int>(std::strtoul(rule.c_str() + prefix.size(), nullptr, 0));
    start = end + 1;
  }
  return answer;
}

void Log(const std::string &line) {
  const char *path = std::getenv("ZDTM_LOG");
  if (path == nullptr) return;
  FILE *log = std::fopen(path, "a");
  if (log == nullptr) return;
  std::fprintf(log, "%s\n", line.c_str());
  std::fclose(log);
}

std::string Number(unsigned number) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04x", number);
  return text;
}

}  // namespace

extern "C" {

int _BoxOpen(const char *path) {
  int result = Answer("BoxOpen", 7);
  Log("_BoxOpen " + std::string(path ? path : "(null)") + " -> " + std::to_string(result));
  return result;
}

int _BoxClose(int box) {
  int result = Answer("BoxClose", 0);
  Log("_BoxClose " + std::to_string(box));
  return result;
}

int _CardCreate(int box, void *key) {
  int result = Answer("CardCreate", 0);
  Log("_CardCreate " + std::to_string(box) + " key=" + Hex(key, 8));
  return result;
}

int _CardDelete(int box, unsigned short number) {
  int result = Answer("CardDelete", 0);
  Log("_CardDelete " + std::to_string(box) + " " + Number(number));
  return result;
}

int _CardWrite(int box, void *key, const void *data, unsigned int length) {
  int result = Answer("CardWrite", 0);
  Log("_CardWrite " + std::to_string(box) + " key=" + Hex(key, 8) + " data=" + Hex(data, length) +
      " length=" + std::to_string(length));
  return result;
}

int _CardCopy(int box, unsigned short source, unsigned short *destination) {
  std::string target = destination ? std::to_string(*destination) : std::string("(null)");
  int result = Answer("CardCopy", 0);
  Log("_CardCopy " + std::to_string(box) + " " + Number(source) + " destination=" + target);
  return result;
}

}  // extern "C"
