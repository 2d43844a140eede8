# Writes a fresh install token to TOKEN_FILE: a developer build that finds a token other than its
# last launch's starts as a new user.
string(RANDOM LENGTH 32 ALPHABET 0123456789abcdef random)
string(TIMESTAMP now "%Y%m%dT%H%M%SZ" UTC)
file(WRITE "${TOKEN_FILE}" "${now}-${random}\n")
