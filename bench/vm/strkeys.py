# strkeys: a table with 200 000 string keys "k0" to "k199999", built, then
# every key read back by building its name again.
def main():
    t = {}
    for i in range(0, 200000):
        t["k" + str(i)] = i
    s = 0
    for i in range(0, 200000):
        s = s + t["k" + str(i)]
    print(s)


main()
