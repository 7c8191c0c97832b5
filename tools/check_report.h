// boxcheck's report: its problem and warning lines, each of a kind, and
// the notes between them, gathered as the checks find them and printed at
// the end, briefly by default: the first few lines of each kind, then one
// line with the count of the rest and where the last lies.  The summary
// counts them by kind.

#ifndef TOOLS_CHECK_REPORT_H_
#define TOOLS_CHECK_REPORT_H_

#include <string>
#include <vector>

namespace boxtools {

// text with every byte that could act on a terminal written \xHH: names
// and messages come from the files checked, and Mini-XML takes C1 controls
// and bidirectional formatting characters in names as any other text.
// Printable ASCII and other well-formed UTF-8 stand as themselves.
std::string MakeSafeToShow(const std::string &text);

// "1 record", "2 records".
std::string FormatCount(long count, const char *word);

class CheckReport {
 public:
  // How much of the report is printed.
  enum Detail {
    kBrief,  // at most kShownPerKind lines of a kind
    kAll,    // every line
    kQuiet,  // the summary line alone
  };
  static constexpr int kShownPerKind = 5;

  // A problem (the import would not store everything, or print something)
  // or a warning, said as "where: text"; kind names the sort of thing it
  // is, as a label the count line and the summary give ("attributes not in
  // the map").
  void AddProblem(const char *kind, const std::string &where, const std::string &text);
  void AddWarning(const char *kind, const std::string &where, const std::string &text);
  // A problem whose line is given whole, where is as above.
  void AddProblemLine(const char *kind, const std::string &where, const std::string &line);
  // A line of no kind (a total, an explanation), always printed but with
  // kQuiet.
  void AddNote(const std::string &line);

  int problems() const { return problems_; }
  int warnings() const { return warnings_; }

  // The lines to print, without line feeds, as detail asks.
  std::vector<std::string> Lines(Detail detail) const;
  // The last line: the records, problems and warnings, and the count of
  // each kind.
  std::string Summary(long records) const;

 private:
  struct Line {
    int kind;  // index in kinds_, or -1 for a note
    std::string where;
    std::string text;
  };
  struct Kind {
    std::string label;
    bool warning;
    long count;
  };
  void Add(const char *kind, bool warning, const std::string &where, const std::string &line);

  std::vector<Line> lines_;
  std::vector<Kind> kinds_;  // in the order first met
  int problems_ = 0;
  int warnings_ = 0;
};

}  // namespace boxtools

#endif  // TOOLS_CHECK_REPORT_H_
