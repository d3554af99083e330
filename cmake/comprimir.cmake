# cmake -DENTRADA=file -DSAIDA=file.gz -P comprimir.cmake: one gzip stream of one file.
file(ARCHIVE_CREATE OUTPUT "${SAIDA}" PATHS "${ENTRADA}" FORMAT raw COMPRESSION GZip COMPRESSION_LEVEL 9)
