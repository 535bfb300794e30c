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

-- A day count as local date-time text, 'YYYY-MM-DD HH24:MI:SS', read as the gateway reads it
-- (to the nearest millisecond; a day count before 1899-12-30 keeps its time of day as a
-- positive fraction, -1.25 being 1899-12-29 06:00); null stays null.
CREATE FUNCTION DayCountText(daycount double precision) RETURNS text
LANGUAGE sql IMMUTABLE STRICT AS $$
  SELECT to_char(timestamp '1899-12-30' + interval '1 millisecond' *
                 round(CASE WHEN daycount >= 0 THEN daycount
                            ELSE trunc(daycount) * 2 - daycount END * 86400000),
                 'YYYY-MM-DD HH24:MI:SS')
$$;

-- The same rows with every day count as local date-time text, for reports and a technician's
-- psql, as Client.sql's views show them; the tables stay as the gateways write them.
CREATE VIEW V_Room AS
SELECT RoomNo, DayCountText(LastCheckInTime) AS LastCheckInTime
FROM T_Room;

CREATE VIEW V_IssueCardRecord AS
SELECT RegisterId, CardNo, RoomNo, CardType,
       DayCountText(LastCheckInTime) AS LastCheckInTime,
       DayCountText(CheckInTime) AS CheckInTime,
       DayCountText(CheckOutTime) AS CheckOutTime,
       IsCopy, GuestName,
       DayCountText(OpratingTime) AS OpratingTime
FROM T_IssueCardRecord;
