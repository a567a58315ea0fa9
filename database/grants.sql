-- Creates (when missing) the account Trelvanix connects with and gives it
-- what the program needs: reading and writing the rows of its tables, ALTER
-- for resetting the IP filter's id counter, and FILE for the metadata files
-- that the server reads and writes with LOAD_FILE and INTO DUMPFILE.
-- Run it as an administrator after database/schema.sql, with the account's
-- name, host and password set first, e.g.
--
--     ( echo "SET @user='trelvanix', @host='localhost', @password='secret';"
--       cat database/grants.sql ) | mariadb -u root
--
-- FILE is a server-wide right: limit it with the server option
-- secure_file_priv set to the metadata folder (see README.md).

SET @account = CONCAT(QUOTE(@user), '@', QUOTE(@host));

SET @sql = CONCAT('CREATE USER IF NOT EXISTS ', @account, ' IDENTIFIED BY ', QUOTE(@password));
PREPARE statement FROM @sql;
EXECUTE statement;
DEALLOCATE PREPARE statement;

SET @sql = CONCAT('GRANT SELECT, INSERT, UPDATE, DELETE, ALTER ON Trelvanix.* TO ', @account);
PREPARE statement FROM @sql;
EXECUTE statement;
DEALLOCATE PREPARE statement;

SET @sql = CONCAT('GRANT FILE ON *.* TO ', @account);
PREPARE statement FROM @sql;
EXECUTE statement;
DEALLOCATE PREPARE statement;

SET @sql = NULL, @account = NULL, @password = NULL;
