# strcat: a 100 000-character string built piece by piece, each piece the
# text of a digit, then its length and its last ten characters.
def main():
    s = ""
    for i in range(0, 100000):
        s = s + str(i % 10)
    print(len(s), s[-10:])


main()
