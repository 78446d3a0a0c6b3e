import oracle


def test_db_api_constants():
    assert oracle.apilevel == "2.0"
    assert oracle.threadsafety == 2
    assert oracle.paramstyle == "named"
    assert oracle.version == "1.0.1"


def test_reimport_is_same_module():
    import importlib
    assert importlib.import_module("oracle") is oracle
