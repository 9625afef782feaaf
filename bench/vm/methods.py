# methods: 1 000 000 method calls through an object.
class Obj:
    def __init__(self):
        self.value = 0

    def add(self, x):
        self.value = self.value + x


def main():
    obj = Obj()
    for i in range(0, 1000000):
        obj.add(i)
    print(obj.value)


main()
