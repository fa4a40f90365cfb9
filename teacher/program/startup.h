// Start-up steps of the console that open no window: the single-instance
// checks, the machine identity, the proxy reset, and the services started
// and stopped around the login window.
#pragma once

#include <string>
#include <vector>

#include "platform/win/netinfo.h"
#include "teacher/database/database.h"
#include "teacher/foundation/settingsfiles.h"

// One network adapter as the log and the machine identity see it.
struct NetworkInfo {
  std::string description;
  std::string name;
  std::string mac;
  std::string ip;
  std::string mask;
  std::string gateway;
};

// 1 when another console of this edition runs, 2 when the other edition's
// console runs, 0 otherwise. The own process is not counted.
int CheckRunningEdition();
// Which edition a set of running program names shows, in the order given
// (the first match decides): 1 this edition, 2 the other one, 0 none.
int EditionOf(const std::vector<std::string>& programNames);

std::vector<NetworkInfo> GetAdapterList();
// The MAC text of the first adapter whose address is not "0.0.0.0"; "" when
// there is none.
std::string PickPcMac(const std::vector<NetworkInfo>& adapters);
std::string GetPcMac();

// The console's web calls go direct. The machine's own proxy settings are
// not touched: only this process (and what it starts) drops the proxy
// variables of its environment.
void ResetProxySettings();

// The embedded browser, so that later windows can show pages.
void InitBrowserLayer();

// What the teacher is told of the database after it was opened at start:
// "" when it opened well; else what happened, where the old file is kept and
// that the answer packages received stay in the upload folder.
// earlierSetAside: the file an earlier start moved aside, when this start
// found no database beside it and began a new one.
std::string DatabaseNoticeText(bool opened, const std::string& setAsidePath, const std::string& databasePath,
                               const std::string& uploadFolder, const std::string& earlierSetAside = "");

// What the teacher is asked when the database could not be opened for a
// reason that passes (a full disk, a failing disk, a file that cannot be
// opened now): the file was left as it is; he makes room and tries again, or
// quits.
std::string DatabaseWaitText(DbTrouble trouble, const std::string& databasePath);

// What the teacher is told when another program holds the database at
// start: its reads and writes wait until that program lets it go.
std::string DatabaseHeldText();

// What the teacher is asked when the console closes with records that the
// database has not taken and closing loses: which, why, and what is lost
// with them; "" when nothing is lost.
std::string OwedAtCloseText(const OwedRecords& owed, DbTrouble trouble);
// How many of the exam records owed closing loses: not the one of a session
// whose end history.ini keeps, which the next start writes.
size_t ExamRecordsLostAtClose(const std::vector<ExamData>& owed, const SavedExamSettings& saved);

void InitConsole();
// Stops what InitConsole started and closes the database, folding its
// write-ahead journal into the file. Records the database has not taken by
// then are tried again as long as the teacher chooses to wait for them.
void DestroyConsole();
// The text of DatabaseNoticeText for the database opened by InitConsole.
std::string DatabaseNotice();
// The text of DatabaseWaitText while the database InitConsole tried to open
// waits for the disk; "" once it is open or cannot be waited for.
std::string DatabaseWait();
// Opens the database again after the teacher was asked to make room.
void RetryDatabase();
