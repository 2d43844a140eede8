# Writes a fresh install token to TOKEN_FILE: a secure run of a developer build that finds a token
# other than the last fresh start's starts as a new user, with the old state set aside.
string(RANDOM LENGTH 32 ALPHABET 0123456789abcdef random)
string(TIMESTAMP now "%Y%m%dT%H%M%SZ" UTC)
file(WRITE "${TOKEN_FILE}" "${now}-${random}\n")
