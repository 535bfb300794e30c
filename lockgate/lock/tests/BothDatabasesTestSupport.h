// The record store's two databases in tests: Client.db in the case's scratch directory, and a
// database of the case's own on a PostgreSQL server the test program starts itself, owned by a
// role of its own, with the shipped script applied as that role, as a hotel's operator does it.
// Cases written on this fixture run on both, so what the store writes and what reads it stay the
// same on each. The test target defines CLIENT_SCHEMA and CLIENT_POSTGRESQL_SCHEMA.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lockgate/base/tests/SettingsTestSupport.h"
#include "lockgate/lock/DoorlockRecordManagerUnit.h"
#include "lockgate/lock/tests/ClientDbTestSupport.h"
#include "platform/pgsql/tests/test_server.h"

namespace lockgate::testing {

enum class Backend { kClientDb, kServer };

inline std::string BackendName(const ::testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::kClientDb ? "ClientDb" : "Server";
}

class BothDatabasesTest : public ScratchDirTest, public ::testing::WithParamInterface<Backend> {
 protected:
  static pgsql::testing::Server& Server() { return pgsql::testing::ProgramServer(); }

  void SetUp() override {
    ScratchDirTest::SetUp();
    unsetenv("PGPASSFILE");
    db_path_ = TDoorlockRecordManager::PathBeside(dir_);
    if (OnServer()) database_ = pgsql::testing::CreateOwnDatabase();
  }

  bool OnServer() const { return GetParam() == Backend::kServer; }
  // What Option.ini's RecordStore holds for the case's database: empty for Client.db.
  std::string RecordStore() const {
    return OnServer() ? Server().ConnectionString(database_.name, database_.owner) : "";
  }

  // The tables, as the installation or the hotel's operator makes them.
  void ApplySchema() {
    if (OnServer()) {
      std::string output;
      ASSERT_EQ(
          Server().ApplyScript(CLIENT_POSTGRESQL_SCHEMA, database_.name, database_.owner, &output),
          0)
          << output;
    } else {
      ASSERT_EQ(Database(db_path_).Exec(ReadFile(CLIENT_SCHEMA)), SQLITE_OK);
    }
  }

  void Exec(const std::string& sql) {
    if (OnServer()) {
      Server().Execute(database_.name, sql);
    } else {
      ASSERT_EQ(Database(db_path_).Exec(sql), SQLITE_OK) << sql;
    }
  }
  std::vector<Row> Rows(const std::string& sql) {
    return OnServer() ? Server().Rows(database_.name, sql) : Database(db_path_).Rows(sql);
  }
  double Number(const std::string& sql) {
    return OnServer() ? Server().Number(database_.name, sql) : Database(db_path_).Number(sql);
  }

  std::filesystem::path db_path_;
  pgsql::testing::OwnDatabase database_;
};

}  // namespace lockgate::testing
