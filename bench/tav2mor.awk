# The agenda converter written in awk, as a yardstick for tav2mor: reads an
# output log of TAVERO and prints the AGENDA.1 that tav2mor writes for it.
#
#   awk -v site=HOST -f tav2mor.awk LOG > AGENDA.1
#
# Lines are cut into pieces of 118 characters (line end included) as
# tav2mor reads them. One difference: awk cannot tell whether the log's
# last line had a line end, so an unterminated last line is used here.
BEGIN {
    ORS = ""
    printf "ftp %s", site
    last = "x"      # the last character written: "\n" after a line end
    skip = 0        # the last directory was refused
    lineno = 0
}

# Converts one piece: a directory line, a file line, or nothing.
function convert(p,    path, text, name, sp) {
    lineno++
    if (index(p, "SimTel/")) {
        path = substr(p, 8, 33)
        text = path
        if (substr(text, length(text)) == "\n")
            text = substr(text, 1, length(text) - 1)
        if (text ~ /[\001-\037\177]/) {
            printf " Skipped line %d: directory with a control character\n", lineno > "/dev/stderr"
            skip = 1
            return
        }
        skip = 0
        if (text != path) {
            print "\r\ncd /pub/" text "\r\n"
            last = "\n"
        } else {
            print "\r\ncd /pub/" path
            last = substr(path, length(path))
            if (path == "") last = "/"
        }
        return
    }
    if (substr(p, 27, 4) !~ /^[0-9][0-9][0-9][0-9]$/)
        return
    sp = index(p, " ")
    name = sp ? substr(p, 1, sp - 1) : p
    if (substr(name, length(name)) == "\n")
        name = substr(name, 1, length(name) - 1)
    if (skip || name !~ /^[A-Za-z0-9_+=,@%][A-Za-z0-9._+=,@%-]*$/) {
        printf " Skipped line %d: not a plain file name\n", lineno > "/dev/stderr"
        return
    }
    if (last != "\n")
        print "\r\n"
    print "get " name
    last = name == "" ? " " : substr(name, length(name))
}

{
    line = $0
    sub(/\r$/, "", line)
    line = line "\n"
    if (length(line) <= 118) {
        convert(line)
    } else {
        for (i = 1; i <= length(line); i += 118)
            convert(substr(line, i, 118))
    }
}
