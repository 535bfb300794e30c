-- The card record store of lockgate on a PostgreSQL database, for front desks that share one
-- hotel's records (Option.ini [DoorlockOption] RecordStore). The same tables and columns as
-- Client.sql, and the same values in them, so whatever reads the one reads the other. Apply it
-- once, as the role the gateways connect as (the owner of the database); lockgate itself never
-- creates tables:
--   psql -v ON_ERROR_STOP=1 -f Client.postgresql.sql "host=... dbname=... user=..."
--
-- Names are written without quotes, as the gateway's statements write them, so PostgreSQL keeps
-- them in lower case (t_room, lastcheckintime) and any unquoted spelling reaches them.
--
-- Date-times are day counts: days since 1899-12-30 00:00 local time, the fraction being the
-- time of day (2008-05-01 13:30 is 39569.5625). IsCopy is 1 or 0, as in Client.db.

-- One row per room: the check-in stamp of the last new guest card issued for it at any desk,
-- which copies of that card carry too, wherever they are made.
CREATE TABLE T_Room (
  RoomNo text NOT NULL PRIMARY KEY,  -- building code + floor code + room code
  LastCheckInTime double precision
);

-- One row per card issue attempt at any desk, successful or not.
CREATE TABLE T_IssueCardRecord (
  RegisterId text,
  CardNo text,  -- decimal text of the signed 64-bit card number; 0 when none was set
  RoomNo text,
  CardType integer,
  LastCheckInTime double precision,  -- the start time written into the card
  CheckInTime double precision,
  CheckOutTime double precision,
  IsCopy smallint,
  GuestName text,
  OpratingTime double precision  -- when the row was written
);

CREATE INDEX T_IssueCardRecord_RoomNo ON T_IssueCardRecord (RoomNo);
