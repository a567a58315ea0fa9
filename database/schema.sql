-- The database Trelvanix keeps its torrents in when "Use Database" is on.
-- The program never creates the database or its tables: an administrator
-- loads this file once on the server, e.g.
--
--     mariadb -u root < database/schema.sql
--
-- and then gives the program's account its rights with database/grants.sql.
-- Loading it again keeps existing tables and rows.
--
-- Besides the tables, the .torrent metadata of each torrent is kept as a file
-- "<info hash>.Torrent" in the folder "Trelvanix/meta_data/" inside the
-- server's data folder (see README.md); that folder has to be created by hand.

CREATE DATABASE IF NOT EXISTS Trelvanix CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;
ALTER DATABASE Trelvanix CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;
USE Trelvanix;

-- One row per torrent the program has seen, found by its info hash.
CREATE TABLE IF NOT EXISTS torrent_data (
  id INT UNSIGNED NOT NULL AUTO_INCREMENT,
  priority INT UNSIGNED NOT NULL DEFAULT 0,
  status INT UNSIGNED NOT NULL DEFAULT 0,
  destination TEXT NULL,
  finished TINYINT UNSIGNED NOT NULL DEFAULT 0,
  upload_limit INT NOT NULL DEFAULT 0,
  download_limit INT NOT NULL DEFAULT 0,
  seeding_mode INT UNSIGNED NOT NULL DEFAULT 0,
  seeding_ratio FLOAT NOT NULL DEFAULT 0,
  peer_ratio FLOAT NOT NULL DEFAULT 0,
  seeding_time INT UNSIGNED NOT NULL DEFAULT 0,
  uploaded BIGINT UNSIGNED NOT NULL DEFAULT 0,
  downloaded BIGINT UNSIGNED NOT NULL DEFAULT 0,
  show_state TINYINT UNSIGNED NOT NULL DEFAULT 0,
  bitcomet_udp_protocol TINYINT UNSIGNED NOT NULL DEFAULT 0,
  info_hash CHAR(40) CHARACTER SET ascii COLLATE ascii_general_ci NOT NULL,
  start_time DATETIME NULL DEFAULT NULL,
  end_time DATETIME NULL DEFAULT NULL,
  name TEXT NULL,
  PRIMARY KEY (id),
  UNIQUE KEY info_hash (info_hash),
  KEY name (name(191))
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- The torrents that were not finished at the end of the last run.
CREATE TABLE IF NOT EXISTS unfinished_torrents (
  torrent_data_id INT UNSIGNED NOT NULL DEFAULT 0,
  UNIQUE KEY torrent_data_id (torrent_data_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- The libtorrent resume data of a torrent (bencoded bytes).
CREATE TABLE IF NOT EXISTS resume_data (
  id INT UNSIGNED NOT NULL AUTO_INCREMENT,
  torrent_data_id INT UNSIGNED NOT NULL DEFAULT 0,
  resume_data LONGBLOB NULL,
  PRIMARY KEY (id),
  KEY torrent_data_id (torrent_data_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- The piece priorities of a torrent, one digit per piece.
CREATE TABLE IF NOT EXISTS piece_selection (
  id INT UNSIGNED NOT NULL AUTO_INCREMENT,
  torrent_data_id INT UNSIGNED NOT NULL DEFAULT 0,
  piece_map LONGTEXT NULL,
  PRIMARY KEY (id),
  KEY torrent_data_id (torrent_data_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- The tracker of a torrent that is known only by its info hash.
CREATE TABLE IF NOT EXISTS trackers (
  id INT UNSIGNED NOT NULL AUTO_INCREMENT,
  torrent_data_id INT UNSIGNED NOT NULL DEFAULT 0,
  tracker_url TEXT NULL,
  tier INT UNSIGNED NOT NULL DEFAULT 0,
  PRIMARY KEY (id),
  KEY torrent_data_id (torrent_data_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Peer endpoints seen for a torrent, one row per torrent and address.
CREATE TABLE IF NOT EXISTS nodes (
  id INT UNSIGNED NOT NULL AUTO_INCREMENT,
  torrent_data_id INT UNSIGNED NOT NULL DEFAULT 0,
  ip VARCHAR(64) CHARACTER SET ascii COLLATE ascii_general_ci NULL,
  port INT UNSIGNED NOT NULL DEFAULT 0,
  last_seen DATETIME NULL DEFAULT NULL,
  PRIMARY KEY (id),
  KEY torrent_ip (torrent_data_id, ip)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- The IP filter: address ranges with their access (1 blocked, 128 allowed).
CREATE TABLE IF NOT EXISTS ip_filter (
  id INT UNSIGNED NOT NULL AUTO_INCREMENT,
  ip_start VARCHAR(64) CHARACTER SET ascii COLLATE ascii_general_ci NULL,
  ip_end VARCHAR(64) CHARACTER SET ascii COLLATE ascii_general_ci NULL,
  flags INT UNSIGNED NOT NULL DEFAULT 0,
  PRIMARY KEY (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
