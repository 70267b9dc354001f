# Writes an output log as TAVERO's Write command makes it: per record the
# directory line, the 79-character file display line and an empty line,
# CR LF line ends; deterministic.
#
#   awk -v records=N [-v dirs=D] -f gen-tavlog.awk > LOG
BEGIN {
    if (dirs == "") dirs = 5000
    srand(1)
    split("utility disk file text editor archive viewer printer memory screen keyboard modem", words, " ")
    split(".ZIP .ZIP .ARC .EXE .LZH", exts, " ")
    per = int(records / dirs); if (per < 1) per = 1
    for (i = 0; i < records; i++) {
        d = int(i / per)
        name = sprintf("%c%c%05d%s", 65 + int(rand() * 26), 65 + int(rand() * 26), i % 100000, exts[1 + int(rand() * 5)])
        desc = words[1 + int(rand() * 12)] " " words[1 + int(rand() * 12)] " " words[1 + int(rand() * 12)]
        date = sprintf("%02d%02d%02d", 85 + int(rand() * 10), 1 + int(rand() * 12), 1 + int(rand() * 28))
        printf "SimTel/msdos/dir%04d/\r\n", d
        printf "%-12s %7d  %-1s  %-6s  %-46s\r\n\r\n", name, 500 + int(rand() * 900000), "8", date, desc
    }
}
