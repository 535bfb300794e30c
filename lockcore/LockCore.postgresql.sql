-- LockCore's card numbers for a hotel whose front desks share one PostgreSQL database:
-- LockCore.ini's CardNumberStore names the database, and every desk takes its numbers from this
-- one sequence, so no two cards ever get the same number. Apply it once, as the role the desks
-- connect as (the owner of the database):
--   psql -v ON_ERROR_STOP=1 -f LockCore.postgresql.sql "host=... dbname=... user=..."
--
-- Numbers run from 1 to 2147483647 (cards carry them in 31 bits) and are never given twice: the
-- server keeps the sequence across restarts and crashes, and a number taken for a card that was
-- then not written is skipped. A hotel that has issued cards from a counter file before starts
-- the sequence after the highest number issued so far (LockCore.cardno holds it on each desk):
--   select setval('LockCoreCardNo', 41000);

CREATE SEQUENCE LockCoreCardNo AS integer MINVALUE 1 MAXVALUE 2147483647 NO CYCLE;
