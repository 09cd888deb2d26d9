def pytest_addoption(parser):
    parser.addoption("--exe", required=True, help="the Windows executable to read")
    parser.addoption("--console-exe", required=True, help="its console twin, read as well")
