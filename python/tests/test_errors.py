"""Every bad input raises, ovrin.Error (a ValueError) with the library's message or TypeError for
a value of the wrong type, and the interpreter goes on."""
import math
import subprocess
import sys

import numpy as np
import pytest

import ovrin

KEY = bytes(32)
PROOF = "1|2"
RECORD_START = '{"publicKey":"' + "00" * 32 + '","locationCommitment":"' + "00" * 32 + '"'


def test_the_error_is_a_value_error():
    assert issubclass(ovrin.Error, ValueError)
    with pytest.raises(ValueError):
        ovrin.generate(91, 0)


BAD_COORDINATES = [
    ((91, 0), "latitude: 91 is outside [-90, 90]"),
    ((-90.000001, 0), "latitude: -90.000001 is outside [-90, 90]"),
    ((math.nan, 0), "latitude: nan is outside [-90, 90]"),
    ((math.inf, 0), "latitude: inf is outside [-90, 90]"),
    ((0, 180.5), "longitude: 180.5 is outside [-180, 180]"),
    ((0, -math.inf), "longitude: -inf is outside [-180, 180]"),
    ((0, math.nan), "longitude: nan is outside [-180, 180]"),
]


@pytest.mark.parametrize("coordinate,message", BAD_COORDINATES)
def test_a_bad_coordinate_everywhere(coordinate, message):
    address = ovrin.Address(KEY, KEY, PROOF)
    for call in [ovrin.generate, ovrin.cell, ovrin.cell_bytes, ovrin.cell_text,
                 lambda lat, lon: ovrin.check(address, lat, lon)]:
        with pytest.raises(ovrin.Error) as error:
            call(*coordinate)
        assert str(error.value) == message
    for given in [[(1, 2), coordinate], np.array([(1, 2), coordinate], dtype=float)]:
        with pytest.raises(ovrin.Error) as error:
            ovrin.generate_many(given)
        assert str(error.value) == "coordinates[1]: " + message


@pytest.mark.parametrize("value", ["1", None, [1], b"1", 1j])
def test_a_coordinate_that_is_not_a_number(value):
    for call in [ovrin.generate, ovrin.cell, ovrin.cell_bytes, ovrin.cell_text]:
        with pytest.raises(TypeError):
            call(value, 0)
        with pytest.raises(TypeError):
            call(0, value)
    with pytest.raises(TypeError) as error:
        ovrin.generate_many([(0, 0), (0, value)])
    assert str(error.value) == (
        f"coordinates[1]: longitude must be a real number, not {type(value).__name__}")


@pytest.mark.parametrize("coordinates,error,message", [
    (5, TypeError, "coordinates must be an iterable of (lat, lon) pairs or an array of shape "
                   "(n, 2), not int"),
    ("12", TypeError, "coordinates must be an iterable of (lat, lon) pairs or an array of "
                      "shape (n, 2), not str"),
    ([(1, 2), 3], TypeError, "coordinates[1]: expected a (lat, lon) pair, got int"),
    ([(1, 2), "12"], TypeError, "coordinates[1]: expected a (lat, lon) pair, got str"),
    ([(1, 2, 3)], ovrin.Error, "coordinates[0]: expected a (lat, lon) pair, got 3 values"),
    ([(1,)], ovrin.Error, "coordinates[0]: expected a (lat, lon) pair, got 1 values"),
    ([(10**400, 0)], ovrin.Error,
     "coordinates[0]: latitude: int too large to convert to float"),
    (np.zeros((3, 3)), ovrin.Error,
     "coordinates: expected an array of shape (n, 2), got shape (3, 3)"),
    (np.zeros(2), ovrin.Error, "coordinates: expected an array of shape (n, 2), got shape (2,)"),
    (np.zeros((1, 1, 2)), ovrin.Error,
     "coordinates: expected an array of shape (n, 2), got shape (1, 1, 2)"),
    (np.array([["1", "2"]]), TypeError, "coordinates: an array of dtype <U1 holds no numbers"),
    (np.array([[1j, 2]]), TypeError,
     "coordinates: an array of dtype complex128 holds no numbers"),
    (np.array([[None, 2]], dtype=object), TypeError,
     "coordinates[0]: latitude must be a real number, not NoneType"),
])
def test_coordinates_that_are_not_pairs(coordinates, error, message):
    with pytest.raises(error) as raised:
        ovrin.generate_many(coordinates)
    assert str(raised.value) == message


def test_an_iterable_that_fails_passes_its_error_on():
    def failing():
        yield (1, 2)
        raise LookupError("from the input")

    with pytest.raises(LookupError, match="from the input"):
        ovrin.generate_many(failing())


@pytest.mark.parametrize("keywords,message", [
    ({"bits": 63}, "bits: 63 is outside [64, 4096]"),
    ({"bits": 4097}, "bits: 4097 is outside [64, 4096]"),
    ({"bits": -1}, "bits: -1 is outside [64, 4096]"),
    ({"jobs": 0}, "jobs: 0 is outside [1, 1024]"),
    ({"jobs": -3}, "jobs: -3 is outside [1, 1024]"),
    ({"jobs": 1025}, "jobs: 1025 is outside [1, 1024]"),
])
def test_bits_and_jobs_out_of_range(keywords, message):
    with pytest.raises(ovrin.Error) as error:
        ovrin.generate_many([(1, 2)], **keywords)
    assert str(error.value) == message
    if "bits" in keywords:
        with pytest.raises(ovrin.Error) as error:
            ovrin.generate(1, 2, **keywords)
        assert str(error.value) == message


@pytest.mark.parametrize("keywords", [{"bits": 2**70}, {"bits": 256.0}, {"bits": "256"},
                                      {"jobs": 2.0}, {"jobs": "2"}])
def test_bits_and_jobs_that_are_not_whole_numbers(keywords):
    with pytest.raises(TypeError):
        ovrin.generate_many([(1, 2)], **keywords)


@pytest.mark.parametrize("precision,message", [
    (0, "precision: 0 is not greater than zero"),
    (-100, "precision: -100 is not greater than zero"),
    (math.nan, "precision: nan is not greater than zero"),
    (math.inf, "precision: inf is not a finite number"),
    (1e-300, "precision: 1e-300 is too small: the cells' indices would not fit in 64 bits"),
])
def test_a_bad_precision(precision, message):
    for call in [ovrin.cell, ovrin.cell_bytes, ovrin.cell_text]:
        with pytest.raises(ovrin.Error) as error:
            call(1, 2, precision=precision)
        assert str(error.value) == message


@pytest.mark.parametrize("fields,error,message", [
    ((bytes(31), KEY, PROOF), ovrin.Error, "public key: expected 32 bytes, got 31"),
    ((bytes(33), KEY, PROOF), ovrin.Error, "public key: expected 32 bytes, got 33"),
    ((b"", KEY, PROOF), ovrin.Error, "public key: expected 32 bytes, got 0"),
    ((KEY, bytes(64), PROOF), ovrin.Error, "location commitment: expected 32 bytes, got 64"),
    ((KEY, KEY, "12"), ovrin.Error, "zkp proof: expected <r>|<P>, each 1 to 1024 hexadecimal "
                                    "digits"),
    ((KEY, KEY, "1|x"), ovrin.Error, "zkp proof: expected <r>|<P>"),
    ((KEY, KEY, "1|" + "f" * 1025), ovrin.Error, "zkp proof: expected <r>|<P>"),
    (("00" * 32, KEY, PROOF), TypeError, "public_key must be bytes, not str"),
    ((KEY, None, PROOF), TypeError, "location_commitment must be bytes, not NoneType"),
    ((KEY, KEY, b"1|2"), TypeError, "zkp_proof must be str, not bytes"),
    ((KEY, KEY, "1|2\udc80"), UnicodeEncodeError, "surrogates not allowed"),
])
def test_a_record_of_the_wrong_shape(fields, error, message):
    with pytest.raises(error, match=message.replace("|", r"\|").replace("[", r"\[")):
        ovrin.Address(*fields)


@pytest.mark.parametrize("text,message", [
    ("", "not a JSON object: parse error at line 1, column 1: syntax error while parsing value - "
         "unexpected end of input; expected '[', '{', or a literal"),
    ("{", "not a JSON object: parse error at line 1, column 2: syntax error while parsing object "
          "key - unexpected end of input; expected string literal"),
    ("[]", "not a JSON object"),
    ("null", "not a JSON object"),
    ('{"publicKey":"00"', "not a JSON object: parse error at line 1, column 18: syntax error "
                          "while parsing object - unexpected end of input; expected '}'"),
    (RECORD_START + "}", 'no "zkpProof"'),
    (RECORD_START + ',"zkpProof":1}', '"zkpProof" is not a string'),
    (RECORD_START + ',"zkpProof":"1|2","zkpProof":"1|2"}', 'duplicate key "zkpProof"'),
    ('{"publicKey":"00","locationCommitment":"00","zkpProof":"1|2"}',
     "publicKey: expected 64 hexadecimal digits, got 2"),
    (RECORD_START.replace('"00', '"0g', 1) + ',"zkpProof":"1|2"}',
     "publicKey: not a hexadecimal digit at position 2"),
    (RECORD_START + ',"zkpProof":"1-2"}',
     "zkpProof: expected <r>|<P>, each 1 to 1024 hexadecimal digits"),
    (RECORD_START + ',"zkpProof":"1|2"} {}', "not a JSON object: parse error at line 1, column "
                                             "187: syntax error while parsing value - unexpected "
                                             "'{'; expected end of input"),
    ("[" * 100000, "not a JSON object"),
    ('{"x":' * 100000, "not a JSON object: parse error at line 1, column 500001: syntax error "
                       "while parsing value - unexpected end of input; expected '[', '{', or a "
                       "literal"),
])
def test_a_broken_json_record(text, message):
    for given in [text, text.encode()]:
        with pytest.raises(ovrin.Error) as error:
            ovrin.Address.from_json(given)
        assert str(error.value) == message


def test_from_json_takes_text_only():
    for given in [None, 5, {"publicKey": "00"}]:
        with pytest.raises(TypeError):
            ovrin.Address.from_json(given)
    with pytest.raises(ovrin.Error, match="ill-formed UTF-8"):
        ovrin.Address.from_json(RECORD_START.encode() + b',"zkpProof":"1|2\xff"}')


@pytest.mark.parametrize("key,message", [
    (bytes(32), "public key: not a valid point"),
    (b"\xff" * 32, "public key: not a valid point"),
])
def test_check_of_an_encoding_that_is_not_a_point(key, message):
    point = ovrin.generate(1, 2, bits=64).public_key
    with pytest.raises(ovrin.Error, match=message):
        ovrin.check(ovrin.Address(key, point, PROOF), 1, 2)
    with pytest.raises(ovrin.Error, match=message.replace("public key", "location commitment")):
        ovrin.check(ovrin.Address(point, key, PROOF), 1, 2)


def test_check_takes_an_address_only():
    address = ovrin.generate(1, 2, bits=64)
    for given in [address.to_json(), address.to_dict(), None]:
        with pytest.raises(TypeError, match="expected an ovrin.Address"):
            ovrin.check(given, 1, 2)


def test_only_ovrin_dask_needs_dask_and_says_so_without_it():
    script = ("import sys\n"
              "sys.modules['dask'] = None  # as if it were not installed\n"
              "import ovrin\n"
              "list(ovrin.generate_iter([(1.0, 2.0)], bits=64))\n"
              "print(sorted(m for m in ('dask', 'pandas', 'distributed') if sys.modules.get(m)))\n"
              "try:\n"
              "    import ovrin.dask\n"
              "except ImportError as error:\n"
              "    print(error)\n")
    ran = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                         timeout=60)
    assert ran.returncode == 0, ran.stderr
    imported, refused = ran.stdout.splitlines()
    assert imported == "[]"
    assert refused.startswith("ovrin.dask needs Dask's DataFrame and Bag (Debian's python3-dask, "
                              "python3-distributed and python3-pandas): ")
