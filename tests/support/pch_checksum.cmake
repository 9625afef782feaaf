# Writes OUTPUT, the checksum that ccache hashes in place of a precompiled
# header: of COMPILER's version, FLAGS (a list) and the text of HEADER
# preprocessed with them.
execute_process(COMMAND ${COMPILER} --version OUTPUT_VARIABLE version COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${COMPILER} ${FLAGS} -E -P -x c++-header ${HEADER}
                OUTPUT_VARIABLE text ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
string(SHA256 sum "${version}\n${FLAGS}\n${text}")
file(WRITE ${OUTPUT} "${sum}\n")
