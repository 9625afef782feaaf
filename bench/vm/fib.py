# fib: recursive Fibonacci of 30 (1 664 079 calls through a global).
def fib(n):
    if n < 2:
        return n
    return fib(n - 1) + fib(n - 2)


print(fib(30))
