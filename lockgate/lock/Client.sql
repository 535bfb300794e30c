-- The card record store of lockgate, Client.db beside the executable. Installation and ./run
-- create the file from this script; lockgate itself never creates the file or its tables.
--
-- Date-times are day counts: days since 1899-12-30 00:00 local time, the fraction being the
-- time of day (2008-05-01 13:30 is 39569.5625). Texts are UTF-8. IsCopy is 1 or 0.

-- Readers (a report, a backup) and the gateway's writes do not hold each other off.
PRAGMA journal_mode = WAL;

-- One row per room: the check-in stamp of the last new guest card issued for it, which copies
-- of that card carry too.
CREATE TABLE T_Room (
  RoomNo TEXT NOT NULL PRIMARY KEY,  -- building code + floor code + room code
  LastCheckInTime REAL
);

-- One row per card issue attempt, successful or not.
CREATE TABLE T_IssueCardRecord (
  RegisterId TEXT,
  CardNo TEXT,  -- decimal text of the signed 64-bit card number; 0 when none was set
  RoomNo TEXT,
  CardType INTEGER,
  LastCheckInTime REAL,  -- the start time written into the card
  CheckInTime REAL,
  CheckOutTime REAL,
  IsCopy BOOLEAN,
  GuestName TEXT,
  OpratingTime REAL  -- when the row was written
);

CREATE INDEX T_IssueCardRecord_RoomNo ON T_IssueCardRecord (RoomNo);

-- The same rows with every day count as local date-time text, 'YYYY-MM-DD HH:MM:SS', for
-- reports and for a technician's sqlite3; the tables stay as the gateway writes them. A day
-- count before 1899-12-30 keeps its time of day as a positive fraction (-1.25 is 1899-12-29
-- 06:00), as the gateway reads it.
CREATE VIEW V_Room AS
SELECT RoomNo,
       CASE WHEN LastCheckInTime >= 0 THEN datetime(LastCheckInTime + 2415018.5)
            ELSE datetime(CAST(LastCheckInTime AS INTEGER) * 2 - LastCheckInTime + 2415018.5)
       END AS LastCheckInTime
FROM T_Room;

CREATE VIEW V_IssueCardRecord AS
SELECT RegisterId, CardNo, RoomNo, CardType,
       CASE WHEN LastCheckInTime >= 0 THEN datetime(LastCheckInTime + 2415018.5)
            ELSE datetime(CAST(LastCheckInTime AS INTEGER) * 2 - LastCheckInTime + 2415018.5)
       END AS LastCheckInTime,
       CASE WHEN CheckInTime >= 0 THEN datetime(CheckInTime + 2415018.5)
            ELSE datetime(CAST(CheckInTime AS INTEGER) * 2 - CheckInTime + 2415018.5)
       END AS CheckInTime,
       CASE WHEN CheckOutTime >= 0 THEN datetime(CheckOutTime + 2415018.5)
            ELSE datetime(CAST(CheckOutTime AS INTEGER) * 2 - CheckOutTime + 2415018.5)
       END AS CheckOutTime,
       IsCopy, GuestName,
       CASE WHEN OpratingTime >= 0 THEN datetime(OpratingTime + 2415018.5)
            ELSE datetime(CAST(OpratingTime AS INTEGER) * 2 - OpratingTime + 2415018.5)
       END AS OpratingTime
FROM T_IssueCardRecord;
