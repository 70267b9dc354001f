This week's searches
archie.test
archie.second.test
COMMAND
prog pkz
find lha
RETURN
